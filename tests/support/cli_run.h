// Runs quorvin-cli's main function in the test process and captures what it prints.
#pragma once

#include "cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Holds CliMain's return value in status, and in out and err everything it wrote to the two
// streams.
struct CliResult {
    int status;
    std::string out;
    std::string err;
};

inline CliResult RunCli(std::vector<std::string> args)
{
    // The program name goes first so CliMain gets argv[0] as a real process would; argv points
    // into args, which must outlive the call.
    args.insert(args.begin(), "quorvin-cli");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    char* outBuf = nullptr;
    char* errBuf = nullptr;
    size_t outLen = 0, errLen = 0;
    FILE* out = open_memstream(&outBuf, &outLen);
    FILE* err = open_memstream(&errBuf, &errLen);
    CliResult r;
    r.status = CliMain(static_cast<int>(argv.size()), argv.data(), out, err);
    // Closing the memory streams flushes them and sets outBuf and outLen, so the strings can be
    // filled only after this.
    std::fclose(out);
    std::fclose(err);
    r.out.assign(outBuf, outLen);
    r.err.assign(errBuf, errLen);
    std::free(outBuf);
    std::free(errBuf);
    return r;
}
