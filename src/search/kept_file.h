// A file the program keeps for one recording in the user's data folder (the bookmarks, the masks): a
// JSON object naming the recording ("recording": its identifier as hex, "pairing": its pairing number)
// beside what is kept. Reading one is the same for every kind: no file is nothing kept yet; a file that
// cannot be read (a permission, a folder in its place) is left where it is and never written over; a
// damaged one (not JSON, not such an object, another recording's, or refused by the kind's own reader)
// is put aside as PATH.damaged so that what is kept from now on does not overwrite it.
//
// Threads: free functions, reentrant. No exception leaves them.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

class CRecordReader;

struct KeptFileNames {
    const char* pszFile;    // "bookmark file", "masks file": what a damaged file is not
    const char* pszPlural;  // "bookmarks", "masks": what starts empty
    const char* pszOne;     // "bookmark", "mask": what is not kept while the file stays
};

// Reads the kept file at path for rec and hands its document to take (which returns false with why for
// content it refuses). True when there is no file or take took it. False with *pWhy set otherwise;
// *pbRefused is then true when the file stays where it is and must not be written over (unreadable, or
// damaged and not movable).
bool ReadKeptFile(const std::string& path, const CRecordReader& rec, const KeptFileNames& names,
                  const std::function<bool(const nlohmann::ordered_json& doc, std::string& why)>& take,
                  std::string* pWhy, bool* pbRefused);
