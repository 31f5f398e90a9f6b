/*
 * Picks the store kind from the locator's scheme and hands the caller the chosen store through the
 * interface pointer. Reach serves both Create and Open. It moves the new store into out only when
 * the factory succeeds, so after a failure out still holds whatever it held before.
 */
#include "case/case_open.h"

#include "case/pg_case_store.h"
#include "case/sqlite_case_store.h"

bool IsServerCaseLocator(const std::string& locator)
{
    return locator.rfind("postgresql://", 0) == 0 || locator.rfind("postgres://", 0) == 0;
}

namespace {

// The store of either kind made or opened by the functions given.
template <typename Pg, typename Sqlite>
CaseResult Reach(const std::string& locator, std::unique_ptr<ICaseStore>& out, const CaseOpenOptions& options,
                 Pg pg, Sqlite sqlite)
{
    if (IsServerCaseLocator(locator)) {
        std::unique_ptr<CPgCaseStore> store;
        const CaseResult result = pg(locator, store, options);
        if (result)
            out = std::move(store);
        return result;
    }
    std::unique_ptr<CSqliteCaseStore> store;
    const CaseResult result = sqlite(locator, store, options);
    if (result)
        out = std::move(store);
    return result;
}

}  // namespace

CaseResult CreateCaseStore(const std::string& locator, std::unique_ptr<ICaseStore>& out,
                           const CaseOpenOptions& options)
{
    return Reach(locator, out, options, &CPgCaseStore::Create, &CSqliteCaseStore::Create);
}

CaseResult OpenCaseStore(const std::string& locator, std::unique_ptr<ICaseStore>& out, const CaseOpenOptions& options)
{
    return Reach(locator, out, options, &CPgCaseStore::Open, &CSqliteCaseStore::Open);
}
