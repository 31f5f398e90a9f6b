/*
 * Reads one per-recording JSON file and sorts every failure into one of three outcomes. A missing
 * file returns true with nothing taken. An unreadable file stays in place and is refused. A
 * damaged file is moved aside, or refused when it cannot be moved. The identity checks against the
 * recording run before the kind's take callback, so take only sees a document that names this
 * recording.
 */
#include "search/kept_file.h"

#include "platform/file.h"
#include "store/record_reader.h"

#include <climits>
#include <filesystem>
#include <system_error>

bool ReadKeptFile(const std::string& path, const CRecordReader& rec, const KeptFileNames& names,
                  const std::function<bool(const nlohmann::ordered_json& doc, std::string& why)>& take,
                  std::string* pWhy, bool* pbRefused)
{
    using Json = nlohmann::ordered_json;
    *pbRefused = false;
    std::error_code ec;
    // Only a definite absence counts as nothing kept yet; an error from the check falls through to
    // the read, which reports the file as unreadable.
    if (!std::filesystem::exists(path, ec) && !ec)
        return true;  // nothing kept yet
    std::string text, why;
    if (!ReadFileWhole(path, text, why)) {
        *pbRefused = true;
        if (pWhy)
            *pWhy = path + ": " + why + "; " + names.pszPlural + " are not kept until it can be read";
        return false;
    }
    // Every damaged case ends here. A successful PutAside frees the path, so the next write starts
    // a new file; otherwise pbRefused keeps writers off the file. Both ways the result is false.
    const auto damaged = [&](const std::string& what) {
        std::string aside, whyNot;
        if (PutAside(path, aside, whyNot)) {
            if (pWhy)
                *pWhy = path + ": " + what + "; it was put aside as " + aside + " and the " + names.pszPlural +
                        " start empty";
        } else {
            *pbRefused = true;
            if (pWhy)
                *pWhy = path + ": " + what + "; it cannot be put aside (" + whyNot + "), so no " + names.pszOne +
                        " is kept until it is moved";
        }
        return false;
    };
    Json doc;
    try {
        // With exceptions turned off, bad text yields a discarded value; the catch covers any
        // library exception that is still thrown.
        doc = Json::parse(text, nullptr, false);
    } catch (const Json::exception& e) {
        return damaged(std::string("not JSON (") + e.what() + ")");
    }
    if (doc.is_discarded())
        return damaged("not JSON");
    if (!doc.is_object())
        return damaged(std::string("not a ") + names.pszFile + " (not a JSON object)");
    const auto recording = doc.find("recording");
    const auto pairing = doc.find("pairing");
    if (recording == doc.end() || !recording->is_string() || pairing == doc.end() || !pairing->is_number_integer())
        return damaged(std::string("not a ") + names.pszFile + " (no \"recording\" text and \"pairing\" number)");
    // Unsigned pairings above INT32_MAX are rejected first, so the get<int64_t> comparison only
    // sees values that fit in an int.
    if (recording->get_ref<const std::string&>() != rec.GetRecordingIdHex() ||
        (pairing->is_number_unsigned() && pairing->get<uint64_t>() > INT32_MAX) || pairing->get<int64_t>() != rec.GetPairing())
        return damaged(std::string("the ") + names.pszPlural + " of another recording");
    // Content that the kind's reader refuses is handled like any other damage, with take's why
    // describing it.
    if (!take(doc, why))
        return damaged(why);
    return true;
}
