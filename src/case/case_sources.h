// The recordings of a case that may be read now, by recorder: what the command line and the player open
// when they are given a case. A recording is left out, and said to be, when its files are gone (it can
// be found again: relink, "Locate...") or when they changed since the case took them (the examiner must
// accept it first): what the case says it holds is never replaced in silence by what lies on the disk.
//
// Threads: as CCase (one thread at a time); nothing here writes the case.
#pragma once

#include "case/case.h"

#include <string>
#include <vector>

struct CaseRecorderFiles {
    CaseRecorder recorder;
    std::vector<std::string> dataFiles;  // the recordings that may be read, their data files where they are now
    struct LeftOut {
        CaseRecording recording;
        bool bMissing = false;           // else changed
        std::string why;                 // "missing", "changed since it was added to the case"
    };
    std::vector<LeftOut> leftOut;
};

// Every recorder of the case (in the order they were made) with its recordings. Reads the case's rows
// and looks at the files' sizes and times (not their contents).
CaseResult ReadCaseRecorderFiles(CCase& c, std::vector<CaseRecorderFiles>& out);

// "Car park (offset +1.250 s; 3 file pairs: a-1.vok, a-2.vok, a-3.vok; 1 left out)", for choosing.
std::string DescribeCaseRecorder(const CaseRecorderFiles& r);
