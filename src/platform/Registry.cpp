/*
 * Keeps each root's settings as a tree of KeyNode objects, parsed from the hive text on every call
 * and serialized back only when a write changes it. Readers go through LoadForReading, which turns
 * an unreadable or corrupt hive into an empty tree and records why in lastError_. Writers go
 * through Modify: it creates the folder, takes the flock, drops leftover temporaries, loads the
 * hive (throwing if it cannot be had), runs the change and writes the file atomically only when
 * the change returns true. TRegistry holds just the root, the current key path and a read-only
 * flag, and no tree outlives a call.
 */
#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The exact first line every hive must have. Serialize writes it, and Parse rejects any non-empty
// file whose first line differs once a trailing '\r' is dropped.
constexpr const char* kMagic = "TarnvoxRegistry 1";

// Folds only ASCII A to Z, so every other byte, including bytes of multi-byte characters, compares
// exactly.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Case-insensitive equality used for every key and value lookup. "Foo" and "fOO" match, but "Foo"
// and "Foo " do not.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Orders by lower-cased bytes taken as unsigned, so bytes 0x80 and above sort after all ASCII, and
// a prefix sorts first ("ab" before "Abc").
bool NameLess(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(Lower(x)) < static_cast<unsigned char>(Lower(y));
    });
}

// One key: its name as first written, its protection mark, its values in first-write order and the
// sub-keys it owns.
struct KeyNode {
    std::string name;
    bool isProtected = false;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::unique_ptr<KeyNode>> children; // sorted with NameLess

    // Linear scan with SameName that returns null when no child matches.
    KeyNode* Child(const std::string& n) const
    {
        for (auto& c : children)
            if (SameName(c->name, n)) return c.get();
        return nullptr;
    }
    // A child matching without regard to case is returned as it is, so the first stored spelling
    // is kept. Otherwise the new child goes after every child that sorts before or equal to n,
    // which keeps the list sorted.
    KeyNode* AddChild(const std::string& n)
    {
        if (KeyNode* c = Child(n)) return c;
        auto node = std::make_unique<KeyNode>();
        node->name = n;
        auto pos = std::upper_bound(children.begin(), children.end(), n,
                                    [](const std::string& x, const auto& c) { return NameLess(x, c->name); });
        return children.insert(pos, std::move(node))->get();
    }
    // The pointer stays valid only until values is changed.
    std::pair<std::string, std::string>* Value(const std::string& n)
    {
        for (auto& v : values)
            if (SameName(v.first, n)) return &v;
        return nullptr;
    }
    // True when this key or any key below it is marked, so DeleteKey refuses the whole subtree.
    bool HasProtection() const
    {
        if (isProtected) return true;
        for (auto& c : children)
            if (c->HasProtection()) return true;
        return false;
    }
};

// Walks one component at a time. An empty path gives the root itself.
KeyNode* Find(KeyNode& root, const std::vector<std::string>& path)
{
    KeyNode* n = &root;
    for (auto& part : path) {
        n = n->Child(part);
        if (!n) return nullptr;
    }
    return n;
}

// Returns the key and whether anything had to be created.
std::pair<KeyNode*, bool> Create(KeyNode& root, const std::vector<std::string>& path)
{
    KeyNode* n = &root;
    bool created = false;
    for (auto& part : path) {
        KeyNode* c = n->Child(part);
        // Only missing components are added, so created stays false for a path that exists in
        // full, and Modify then skips the write.
        if (!c) {
            c = n->AddChild(part);
            created = true;
        }
        n = c;
    }
    return {n, created};
}

// Splits on '\' and drops empty components. "\A\\B\" and "A\B" both give {"A","B"}, and "" gives
// no parts, which means the root.
std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= lets the component after the last separator be taken.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// ---- hive text ----

bool NeedsEscape(unsigned char c)
{
    // Control bytes and DEL must be encoded to keep a record on one line. '%', '"' and '\' are the
    // escape mark, the value delimiter and the path separator, so they must be encoded to be read
    // back.
    return c < 0x20 || c == 0x7F || c == '%' || c == '"' || c == '\\';
}

void Escape(std::string& out, const std::string& s)
{
    // Each escaped byte becomes '%' and two upper-case hex digits, high nibble first. For example,
    // '%' becomes "%25" and a newline becomes "%0A".
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (NeedsEscape(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
}

// Returns -1 for any non-hex character so Unescape can reject it. Both letter cases are accepted.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Returns false on a '%' that lacks two hex digits after it, leaving out partly filled.
bool Unescape(std::string_view s, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside s. With "%4" (size 2), 0 + 2 >= 2 rejects it, while "%41"
        // passes.
        if (i + 2 >= s.size()) return false;
        int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Writes a header for every key except a root that has no values and no mark, so empty sub-keys
// still get a line and survive a round trip. path holds pointers to the names above, pushed and
// popped around each recursive call.
void WriteKey(std::string& out, const KeyNode& node, std::vector<const std::string*>& path)
{
    bool isRoot = path.empty();
    if (!isRoot || node.isProtected || !node.values.empty()) {
        out += '[';
        for (size_t i = 0; i < path.size(); ++i) {
            // Components are joined with a raw '\', while backslashes inside a name are escaped to
            // %5C, so Parse can split on the raw one.
            if (i) out += '\\';
            Escape(out, *path[i]);
        }
        out += "]\n";
        // The mark follows its header directly, so Parse attaches it to this key.
        if (node.isProtected) out += "!protected\n";
        for (auto& [name, value] : node.values) {
            out += '"';
            Escape(out, name);
            out += "\"=\"";
            Escape(out, value);
            out += "\"\n";
        }
    }
    // Children are visited in their sorted order, so the file lists sub-keys sorted and each
    // parent before its descendants.
    for (auto& c : node.children) {
        path.push_back(&c->name);
        WriteKey(out, *c, path);
        path.pop_back();
    }
}

std::string Serialize(const KeyNode& root)
{
    std::string out = kMagic;
    out += "\n";
    std::vector<const std::string*> path;
    WriteKey(out, root, path);
    return out;
}

struct ParseError {
    size_t line;
    std::string reason;
};

// Throws ParseError.
std::unique_ptr<KeyNode> Parse(const std::string& text)
{
    auto root = std::make_unique<KeyNode>();
    // An empty file is an empty registry and needs no magic line. Any other text must start with
    // it.
    if (text.empty()) return root;
    // Stays null until the first header, so a value or mark before any header is an error.
    KeyNode* current = nullptr;
    size_t lineNo = 0;
    size_t pos = 0;
    bool sawMagic = false;
    std::string a, b;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // A '\r' before the '\n' is dropped, so files with CRLF line ends parse too.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!sawMagic) {
            if (line != kMagic)
                throw ParseError{lineNo,
                                 "not a registry hive (first line is not \"" + std::string(kMagic) + "\")"};
            sawMagic = true;
            continue;
        }
        // Comments and blank lines are accepted only after the magic line.
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // A lone "[" fails because its last byte is not ']'.
            if (line.back() != ']' || line.size() < 2)
                throw ParseError{lineNo, "key header without closing ']'"};
            // "[]" gives an empty inner text, which skips the loop and selects the root.
            std::string_view inner = line.substr(1, line.size() - 2);
            KeyNode* n = root.get();
            size_t start = 0;
            // Each component is unescaped and then found or added without regard to case, so a
            // header repeated later merges into the same key. "[A\]" fails with an empty name
            // after the trailing separator.
            while (!inner.empty() && start <= inner.size()) {
                size_t sep = inner.find('\\', start);
                if (sep == std::string_view::npos) sep = inner.size();
                if (sep == start) throw ParseError{lineNo, "empty key name in header"};
                if (!Unescape(inner.substr(start, sep - start), a)) throw ParseError{lineNo, "bad % escape"};
                n = n->AddChild(a);
                start = sep + 1;
            }
            current = n;
            continue;
        }
        if (!current) throw ParseError{lineNo, "record before the first key header"};
        if (line == "!protected") {
            current->isProtected = true;
            continue;
        }
        if (line[0] == '"') {
            // q is the first '"' after the opening one. Names have their '"' escaped, so q ends
            // the name.
            size_t q = line.find('"', 1);
            // `"a"="b"` has size 7 and q = 2. Bytes 2 to 4 are `"="`, and the value starts at 5
            // with length 7 - 2 - 4 = 1, giving "b".
            if (q == std::string_view::npos || line.substr(q, 3) != "\"=\"" || line.size() < q + 4 ||
                line.back() != '"')
                throw ParseError{lineNo, "malformed value line"};
            std::string_view rawValue = line.substr(q + 3, line.size() - q - 4);
            // A raw '"' inside the value means the line lacks the shape Serialize writes.
            if (rawValue.find('"') != std::string_view::npos)
                throw ParseError{lineNo, "malformed value line"};
            if (!Unescape(line.substr(1, q - 1), a) || !Unescape(rawValue, b))
                throw ParseError{lineNo, "bad % escape"};
            // A repeated value name replaces the value but keeps the first spelling and position.
            if (auto* v = current->Value(a))
                v->second = b;
            else
                current->values.emplace_back(a, b);
            continue;
        }
        throw ParseError{lineNo, "unknown record"};
    }
    return root;
}

// ---- files ----

struct HiveText {
    // Stays true for a missing file as well, with empty text, which Parse turns into an empty
    // tree.
    bool ok = true;
    std::string text;
    std::string error;
};

HiveText ReadHiveFile(const fs::path& path)
{
    HiveText r;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing hive (ENOENT) is not an error. Any other open failure is reported.
        if (errno != ENOENT) {
            r.ok = false;
            r.error = "cannot read registry hive " + path.string() + ": " + std::strerror(errno);
        }
        return r;
    }
    // Reads in 64 KiB chunks until end of file and retries reads interrupted by a signal. After a
    // failed read, LoadHive ignores whatever text was gathered.
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            r.ok = false;
            r.error = "cannot read registry hive " + path.string() + ": " + std::strerror(errno);
            break;
        }
        if (n == 0) break;
        r.text.append(buf, size_t(n));
    }
    close(fd);
    return r;
}

// The hive as a tree, or the reason it cannot be had.
std::unique_ptr<KeyNode> LoadHive(RegRoot root, std::string& error)
{
    // On failure, error gets either the read reason or "corrupt at line N" with the parser's
    // reason, and the tree is null.
    fs::path path = tvx::reg::HivePath(root);
    HiveText t = ReadHiveFile(path);
    if (!t.ok) {
        error = t.error;
        return nullptr;
    }
    try {
        return Parse(t.text);
    } catch (const ParseError& e) {
        error = "registry hive " + path.string() + " is corrupt at line " + std::to_string(e.line) + ": " +
                e.reason;
        return nullptr;
    }
}

// For readers: an unreadable hive is an empty one.
std::unique_ptr<KeyNode> LoadForReading(RegRoot root, std::string& lastError)
{
    // Cleared first so LastError reflects only this read.
    lastError.clear();
    auto tree = LoadHive(root, lastError);
    if (!tree) tree = std::make_unique<KeyNode>();
    return tree;
}

// Holds an exclusive flock on the lock file for the whole read, change and write in Modify. The
// hint is appended only when opening fails with EACCES.
class HiveLock {
public:
    HiveLock(const fs::path& lockPath, const char* hint)
    {
        // The lock file is created when missing and is never removed.
        fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            int err = errno;
            throw ERegistryException("cannot open registry lock " + lockPath.string() + ": " +
                                     std::strerror(err) + (err == EACCES ? hint : ""));
        }
        // Blocks until other writers release the lock and retries after a signal. On any other
        // error the descriptor is closed here, because the destructor does not run after a throw
        // from the constructor.
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            int err = errno;
            close(fd_);
            throw ERegistryException("cannot lock registry " + lockPath.string() + ": " + std::strerror(err));
        }
    }
    ~HiveLock() { close(fd_); } // closing releases the lock
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

private:
    int fd_;
};

// A writer that died between writing its temporary file and renaming it
// leaves the file behind; with the lock held no other writer can own one.
void RemoveStaleTemporaries(const fs::path& hive)
{
    // Matches only names made of "." + hive file name + "." followed by exactly six more
    // characters, such as ".user.hive." plus six. Anything else in the folder is left alone.
    std::string prefix = "." + hive.filename().string() + ".";
    std::error_code ec;
    // Errors from listing or removing are ignored, so a folder that cannot be scanned does not
    // stop the write.
    for (fs::directory_iterator it(hive.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// Runs `change` on the current hive under the lock; writes the hive back when
// it reports a change. Returns what `change` returned.
template <class F> bool Modify(RegRoot root, F&& change)
{
    fs::path folder = tvx::reg::HiveFolder(root);
    fs::path hive = tvx::reg::HivePath(root);
    // Permission failures on the local-machine hive get a note about root rights. For the user
    // hive the hint is empty.
    const char* hint = root == RegRoot::LocalMachine ? " (the local-machine registry needs root rights)" : "";
    std::error_code ec;
    // The folder must exist before the lock file can be created in it.
    fs::create_directories(folder, ec);
    if (ec) {
        std::string msg = "cannot create registry folder " + folder.string() + ": " + ec.message();
        if (ec == std::errc::permission_denied) msg += hint;
        throw ERegistryException(msg);
    }
    HiveLock lock(hive.string() + ".lock", hint);
    // Runs only after the lock is held, so no running writer's temporary can be removed.
    RemoveStaleTemporaries(hive);
    std::string error;
    // Read under the lock, so the change applies to the latest file and other writers' values are
    // kept.
    auto tree = LoadHive(root, error);
    // A hive that cannot be read or parsed is never overwritten.
    if (!tree) throw ERegistryException(error + "; the hive was left unchanged");
    if (!change(*tree)) return false;
    try {
        // Any std::system_error from the write is rethrown as ERegistryException.
        tvx::WriteFileAtomically(hive, Serialize(*tree));
    } catch (const std::system_error& e) {
        std::string msg = std::string("cannot write registry hive: ") + e.what();
        if (e.code() == std::errc::permission_denied) msg += hint;
        throw ERegistryException(msg);
    }
    return true;
}

} // namespace

namespace tvx::reg {

fs::path HiveFolder(RegRoot root)
{
    // A non-empty TARNVOX_REGISTRY_ROOT puts both roots' hives in that one folder, where their
    // file names keep them apart.
    if (const char* r = std::getenv("TARNVOX_REGISTRY_ROOT"); r && *r) return r;
    if (root == RegRoot::LocalMachine) return "/var/lib/tarnvox";
    return tvx::ConfigHomeFolder() / "tarnvox";
}

fs::path HivePath(RegRoot root)
{
    return HiveFolder(root) / (root == RegRoot::LocalMachine ? "machine.hive" : "user.hive");
}

void SetKeyProtected(RegRoot root, const std::string& path, bool isProtected)
{
    // Uses SplitPath rather than Resolve, so the path is always taken from the root.
    auto parts = SplitPath(path);
    Modify(root, [&](KeyNode& tree) {
        auto [node, created] = Create(tree, parts);
        // Counts as a change only when a key was created or the mark flips, so setting the same
        // mark again writes nothing.
        bool changed = created || node->isProtected != isProtected;
        node->isProtected = isProtected;
        return changed;
    });
}

} // namespace tvx::reg

// ---- TRegistry ----

TRegistry::TRegistry(RegRoot root) : root_(root) {}

void TRegistry::SetRootKey(RegRoot root)
{
    // The current path belongs to the old root's tree, so it is dropped.
    root_ = root;
    CloseKey();
}

// A key starting with '\' starts from the root, and any other key is appended to the current path.
// With current {"A"}, "B\C" gives {"A","B","C"}, "\B" gives {"B"} and "" gives {"A"}.
std::vector<std::string> TRegistry::Resolve(const std::string& key) const
{
    std::vector<std::string> parts;
    if (key.empty() || key[0] != '\\') parts = current_;
    for (auto& p : SplitPath(key))
        parts.push_back(std::move(p));
    return parts;
}

void TRegistry::CheckWritable() const
{
    // Only OpenKeyReadOnly sets readOnly_, and OpenKey and CloseKey clear it.
    if (readOnly_)
        throw ERegistryException("registry key \"" + CurrentPath() +
                                 "\" was opened read-only and cannot be changed");
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate)
{
    auto parts = Resolve(key);
    // An existing key is found with a plain read, without taking the lock. A missing one is
    // created under the lock, where Create finds it already present if another process made it
    // meanwhile. If the hive cannot be read, the read sees an empty tree and Modify then throws.
    auto tree = LoadForReading(root_, lastError_);
    if (!Find(*tree, parts)) {
        if (!canCreate) return false;
        Modify(root_, [&](KeyNode& t) { return Create(t, parts).second; });
    }
    // The current key changes only on success, so a false return leaves it as it was.
    current_ = std::move(parts);
    readOnly_ = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key)
{
    auto parts = Resolve(key);
    auto tree = LoadForReading(root_, lastError_);
    if (!Find(*tree, parts)) return false;
    current_ = std::move(parts);
    readOnly_ = true;
    return true;
}

bool TRegistry::CreateKey(const std::string& key)
{
    auto parts = Resolve(key);
    // Returns Create's created flag through Modify: false when every component already existed.
    return Modify(root_, [&](KeyNode& t) { return Create(t, parts).second; });
}

void TRegistry::CloseKey()
{
    current_.clear();
    readOnly_ = false;
}

std::string TRegistry::CurrentPath() const
{
    // Joins the components as the caller spelled them when opening, which may differ in case from
    // the names stored in the hive.
    std::string s;
    for (size_t i = 0; i < current_.size(); ++i) {
        if (i) s += '\\';
        s += current_[i];
    }
    return s;
}

bool TRegistry::KeyExists(const std::string& key) const
{
    auto tree = LoadForReading(root_, lastError_);
    // Resolved like OpenKey, so a relative key is looked for below the current key.
    return Find(*tree, Resolve(key)) != nullptr;
}

bool TRegistry::ValueExists(const std::string& name) const
{
    // Reads the whole hive again through ReadString. A value holding "" still counts as existing.
    return ReadString(name).has_value();
}

std::optional<std::string> TRegistry::ReadString(const std::string& name) const
{
    auto tree = LoadForReading(root_, lastError_);
    // Finds nothing when another process has deleted the current key meanwhile.
    KeyNode* node = Find(*tree, current_);
    if (!node) return std::nullopt;
    if (auto* v = node->Value(name)) return v->second;
    return std::nullopt;
}

void TRegistry::WriteString(const std::string& name, const std::string& value)
{
    // Checked before any file access, so a read-only object throws without touching the lock.
    CheckWritable();
    Modify(root_, [&](KeyNode& t) {
        // Create brings back a vanished current key. Writing a value equal to the stored one
        // returns false and leaves the file untouched.
        KeyNode* node = Create(t, current_).first;
        if (auto* v = node->Value(name)) {
            if (v->second == value) return false;
            v->second = value;
        } else {
            // A new value goes to the end, which keeps first-write order.
            node->values.emplace_back(name, value);
        }
        return true;
    });
}

bool TRegistry::DeleteValue(const std::string& name)
{
    CheckWritable();
    return Modify(root_, [&](KeyNode& t) {
        // Uses Find rather than Create, so deleting from a vanished key changes nothing and gives
        // false.
        KeyNode* node = Find(t, current_);
        if (!node) return false;
        auto it = std::find_if(node->values.begin(), node->values.end(),
                               [&](auto& v) { return SameName(v.first, name); });
        if (it == node->values.end()) return false;
        node->values.erase(it);
        return true;
    });
}

bool TRegistry::DeleteKey(const std::string& key)
{
    CheckWritable();
    auto parts = Resolve(key);
    // Empty parts mean the root, which is never deleted.
    if (parts.empty()) return false;
    return Modify(root_, [&](KeyNode& t) {
        // Only the last component is matched in the parent. Erasing its unique_ptr frees the whole
        // subtree.
        std::vector<std::string> parentPath(parts.begin(), parts.end() - 1);
        KeyNode* parent = Find(t, parentPath);
        if (!parent) return false;
        auto it = std::find_if(parent->children.begin(), parent->children.end(),
                               [&](auto& c) { return SameName(c->name, parts.back()); });
        if (it == parent->children.end() || (*it)->HasProtection()) return false;
        parent->children.erase(it);
        return true;
    });
}

std::vector<std::string> TRegistry::GetKeyNames() const
{
    std::vector<std::string> names;
    auto tree = LoadForReading(root_, lastError_);
    // The names come out sorted because children are sorted on insert, whatever order the file
    // listed them in.
    if (KeyNode* node = Find(*tree, current_))
        for (auto& c : node->children)
            names.push_back(c->name);
    return names;
}

std::vector<std::string> TRegistry::GetValueNames() const
{
    std::vector<std::string> names;
    auto tree = LoadForReading(root_, lastError_);
    if (KeyNode* node = Find(*tree, current_))
        for (auto& v : node->values)
            names.push_back(v.first);
    return names;
}

bool TRegistry::HasSubKeys() const
{
    auto tree = LoadForReading(root_, lastError_);
    KeyNode* node = Find(*tree, current_);
    // False both when the current key has no sub-keys and when it no longer exists.
    return node && !node->children.empty();
}
