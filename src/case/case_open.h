// Opening a case by what the user typed: "postgresql://..." or "postgres://..." names a case kept in a
// PostgreSQL database (CPgCaseStore), anything else a case file (CSqliteCaseStore, NAME.qvcase).
// CCase::Create and CCase::Open go through these; the player and quorvin-cli take a locator of either
// kind wherever they take a case.
//
// Failures are CaseResult values naming the case (a server's locator without its password); nothing
// throws. Functions only; any thread (each store they make is then used by one thread at a time).
#pragma once

#include "case/case_store.h"

#include <memory>
#include <string>

// True when locator names a case on a PostgreSQL server (the scheme postgresql:// or postgres://).
bool IsServerCaseLocator(const std::string& locator);

// A new, empty case store at locator (a new file; or a database that holds nothing yet).
CaseResult CreateCaseStore(const std::string& locator, std::unique_ptr<ICaseStore>& out,
                           const CaseOpenOptions& options = {});
// The case store at locator (see CSqliteCaseStore::Open and CPgCaseStore::Open for what is refused).
CaseResult OpenCaseStore(const std::string& locator, std::unique_ptr<ICaseStore>& out,
                         const CaseOpenOptions& options = {});
