// What the case tests (tests/case, tests/cli) share: small recordings of one or several recorders, a case
// file in a temporary folder, the bytes of a file, and raw SQL on a case file (to tamper with it as a
// stranger would).
#pragma once

#include "support/tempdir.h"
#include "support/test_recording.h"

#include "case/case.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

// Writes a recording of a few frames of channels 1 and 3 to path: recorder number `recorder` (the last
// byte of its identifier), file pair `pairing`; frames from `start`, `seconds` long.
inline void WriteCaseRecording(const std::string& path, int recorder, int pairing, int seconds = 4,
                               int64_t start = platform::MakeLocal(2024, 5, 14, 9, 0, 0))
{
    TestRecording t;
    t.rec.identifier[15] = static_cast<uint8_t>(recorder);
    t.rec.pairing = pairing;
    for (int s = 0; s < seconds; ++s) {
        t.Add(0, start + s, s == 0);
        t.Add(2, start + s, s == 0);
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string why;
    ASSERT_TRUE(mkrec::WriteRecording(t.rec, path, &why)) << why;
}

// The index file beside a data file.
inline std::string IndexOf(const std::string& vok)
{
    return vok.substr(0, vok.size() - 3) + "vkx";
}

inline std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs SQL on a file with a connection of its own; the error text, "" when it ran.
inline std::string RawSql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string why = rc == SQLITE_OK ? "" : (err ? err : "error");
    sqlite3_free(err);
    sqlite3_close(db);
    return why;
}

// A case file in a folder of its own, with recordings below it.
struct CaseFolder {
    TempDir dir;
    std::string CasePath() const { return dir.file("inquiry.qvcase"); }

    std::unique_ptr<CCase> Make(const std::string& title = "Night of 14 May")
    {
        std::unique_ptr<CCase> c;
        const CaseResult r = CCase::Create(CasePath(), title, c);
        EXPECT_TRUE(r.Ok()) << r.why;
        return c;
    }
    std::unique_ptr<CCase> Reopen(const CaseOpenOptions& options = {})
    {
        std::unique_ptr<CCase> c;
        const CaseResult r = CCase::Open(CasePath(), c, options);
        EXPECT_TRUE(r.Ok()) << r.why;
        return c;
    }
};
