// Filling the manifest of an export (ExportManifest, export/manifest.h) from what the export used and
// made: the recording's files and identifier, the conversion job's results, the output files. The
// command line and the Convert dialog fill it the same way and write it with WriteManifest beside the
// output (ManifestPathFor).
//
// Threads: the functions are free and reentrant; they read the job only after it has posted its result
// and a recording only while no other thread moves its cursor (they read its paths and index table).
// Hashing a file reads it whole: call them off the GUI thread for large files. No exception leaves them:
// failures are return values with a reason.
#pragma once

#include "export/convert_job.h"
#include "manifest/manifest.h"

#include <string>
#include <vector>

class CRecordFile;
class CRecordReader;

// "<output>.manifest.json": beside the output file, or beside a native clip's folder.
std::string ManifestPathFor(const std::string& output);

// The recording's data file, index file and, when one was read, its side file, each with its size and
// SHA-256. False with a reason when one cannot be read.
bool DescribeSources(const std::string& dataPath, const std::string& indexPath, const std::string& sidePath,
                     std::vector<ManifestFile>& out, std::string* pWhy);
bool DescribeSources(const CRecordFile& rec, std::vector<ManifestFile>& out, std::string* pWhy);
// The source files of rec's recording as the manifest lists them: its data file, index file and side
// file when one was read; of a recording of several file pairs, each pair's data and index file in the
// recording's order, then each side file once. DescribeSources of such a list hashes each.
std::vector<std::string> SourcePaths(const CRecordReader& rec);
bool DescribeSources(const std::vector<std::string>& paths, std::vector<ManifestFile>& out, std::string* pWhy);
// Of a recording of several file pairs: which of the exported frames each data file holds (the frames
// of m.nChannel from m.first to m.last but those in m.damagedIndexes), into m.parts; nothing for a
// recording of one pair. Reads rec's index table only.
void DescribeParts(const CRecordReader& rec, ExportManifest& m);

// Appends path with its size and SHA-256 to the outputs. False with a reason when it cannot be read.
bool AddManifestOutput(const std::string& path, ExportManifest& manifest, std::string* pWhy);

// Takes the job's results after it has posted its result: first and last frame, frames written,
// damaged and retimed counts, the damaged frames' index numbers, the gaps, and the stream's rate when
// the output had a fixed rate (bFixedRate; 0 otherwise), the crop written, and the masks of the job's
// channel with the rectangles as applied to its pictures and the frames each hid pixels of. The payload
// hash comes from the hasher the job was given (CPayloadHasher::FinishHex) and the settings, sources and
// outputs from the caller.
void FillManifestFromJob(const CConvertJob& job, bool bFixedRate, ExportManifest& manifest);
