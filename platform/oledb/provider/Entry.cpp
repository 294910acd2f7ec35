// Entry points of the provider library: every class of the SQL Server
// Compact table is served by the same SQLite-backed data source.
#include <array>
#include <utility>

#include "platform/oledb/SqlCeProviders.h"
#include "platform/oledb/provider/Provider.h"

namespace vx::sqlce {
HRESULT CreateDataSourceObject(IUnknown* outer, REFIID riid, void** ppv);
}

namespace {

template <size_t... I>
constexpr auto MakeClasses(std::index_sequence<I...>) {
  return std::array<vx::ClassEntry, sizeof...(I)>{
      vx::ClassEntry{&vx::kSqlCeProviderClasses[I].clsid, &vx::sqlce::CreateDataSourceObject}...};
}

const auto kClasses = MakeClasses(std::make_index_sequence<std::size(vx::kSqlCeProviderClasses)>());

}  // namespace

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return vx::GetClassObjectFromTable(kClasses, clsid, riid, ppv);
}

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow() { return vx::CanUnloadModule(); }
