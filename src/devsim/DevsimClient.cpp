/*
 * Talks to the emulator daemon over a local socket using its control protocol. Each request is one
 * control message packed from the argument words, followed by one reply. WaitForDevsim probes the
 * socket by connecting and closing at once. TDevsimClient holds one connection for its lifetime,
 * and every helper builds its word list and goes through Command, which turns a failed send, a
 * malformed reply or a refused command into std::runtime_error.
 */
#include "devsim/DevsimClient.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "hid/SimProtocol.h"
#include "platform/Folders.h"

namespace tvx::devsim {

namespace w = tvx::simwire;
using tvx::PrivateRuntimeFolder;

std::string DefaultSocketPath()
{
    // A variable that is set but empty counts as unset.
    if (const char* p = std::getenv("TARNVOX_DEVSIM"); p && *p) return p;
    // Never a name others could take first in a shared folder: they could
    // serve devices of their own to our programs.
    return (PrivateRuntimeFolder() / "tarnvox-devsim.sock").string();
}

bool WaitForDevsim(const std::string& socketPath, int timeoutMs)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 10 ms. A zero or negative timeout still makes one connection attempt before it
    // returns false.
    for (;;) {
        int fd = w::Connect(socketPath);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TDevsimClient::TDevsimClient(const std::string& socketPath) : FPath(socketPath)
{
    FFd = w::Connect(socketPath);
    // Connect reports failure as a negative errno, hence strerror(-FFd).
    if (FFd < 0)
        throw std::runtime_error("cannot reach the device emulator at " + socketPath + ": " +
                                 std::strerror(-FFd) + " (is 'devsim serve' running?)");
}

TDevsimClient::~TDevsimClient()
{
    if (FFd >= 0) close(FFd);
}

std::string TDevsimClient::Command(const std::vector<std::string>& args)
{
    w::TWriter m(w::mControl);
    // Each word is followed by a 0 byte, so {"unplug", "3"} goes out as "unplug\0" then "3\0"
    // after the message type.
    for (auto& a : args)
        m.Bytes(a.data(), a.size()).U8(0);
    if (!w::Send(FFd, m.Data()))
        throw std::runtime_error("device emulator at " + FPath + ": " + std::strerror(errno));
    std::string buf(w::MaxMessage, '\0');
    ssize_t n = w::Recv(FFd, buf.data(), buf.size());
    // A reply holds the message type in byte 0, a status in byte 1 (1 means success), and text
    // after that. Fewer than 2 bytes counts as no answer.
    if (n < 2 || uint8_t(buf[0]) != w::mControlReply)
        throw std::runtime_error("device emulator at " + FPath + " did not answer");
    std::string text = buf.substr(2, size_t(n - 2));
    if (buf[1] != 1) throw std::runtime_error(text);
    return text;
}

int TDevsimClient::Plug(const std::string& modelOrPid, const std::vector<std::string>& options)
{
    std::vector<std::string> a = {"plug", modelOrPid};
    a.insert(a.end(), options.begin(), options.end());
    // The daemon answers plug with the new id in decimal; std::stoi throws if the text is not a
    // number.
    return std::stoi(Command(a));
}

void TDevsimClient::Unplug(int id)
{
    Command({"unplug", std::to_string(id)});
}

void TDevsimClient::Button(int id, const std::string& event, int button)
{
    Command({event, std::to_string(id), std::to_string(button)});
}

void TDevsimClient::Mic(int id, const std::string& what)
{
    Command({"mic", std::to_string(id), what});
}

void TDevsimClient::Fault(int id, const std::vector<std::string>& fault)
{
    std::vector<std::string> a = {"fault", std::to_string(id)};
    a.insert(a.end(), fault.begin(), fault.end());
    Command(a);
}

void TDevsimClient::Restart(int id)
{
    Command({"restart", std::to_string(id)});
}

std::string TDevsimClient::State(int id)
{
    return Command({"state", std::to_string(id)});
}

std::string TDevsimClient::List()
{
    return Command({"list"});
}

} // namespace tvx::devsim
