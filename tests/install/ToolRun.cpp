/*
 * Finds programs along PATH and runs them to completion for the install tests, returning the exit
 * status and the collected output. RunTool resolves a bare program name through Which before
 * starting the child, and an unfound name gets status 127, the shell's code for a command not
 * found, without starting anything.
 */
#include "ToolRun.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "common/ChildProcess.h"

namespace tvxtest {

std::string Which(const std::string& Name)
{
    const char* Env = std::getenv("PATH");
    const std::string Path = Env && *Env ? Env : "/usr/bin:/bin";
    // The <= bound lets the last segment after the final colon be checked, and End > At skips
    // empty segments such as the one in "a::b".
    for (size_t At = 0; At <= Path.size();) {
        size_t End = Path.find(':', At);
        if (End == std::string::npos) End = Path.size();
        const std::filesystem::path Candidate = std::filesystem::path(Path.substr(At, End - At)) / Name;
        if (End > At && access(Candidate.c_str(), X_OK) == 0) return Candidate.string();
        At = End + 1;
    }
    return {};
}

TRunResult RunTool(std::vector<std::string> Args)
{
    if (Args[0].find('/') == std::string::npos) {
        const std::string Found = Which(Args[0]);
        if (Found.empty()) return {127, Args[0] + ": not found\n"};
        Args[0] = Found;
    }
    TChildProcess P(Args);
    std::string Out = P.Rest();
    return {P.Wait(), Out};
}

} // namespace tvxtest
