#include "platform/kernel/Resource.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/kernel/Library.h"

// Layout of a table blob (little-endian; written by resources/tools/rsrcgen.cpp):
//   0  magic "VXRSRC" 0 1      8  entry count      12  total size
//   16 entries of 24 bytes: type number, type name offset, id number,
//      id name offset, data offset, data size (a name offset of 0 means a number;
//      names are NUL-terminated UTF-16 at even offsets)
//   then the names and the data, all inside the total size.
namespace {

constexpr size_t kHeader = 16;
constexpr size_t kEntry = 24;
constexpr char kMagic[8] = {'V', 'X', 'R', 'S', 'R', 'C', 0, 1};
constexpr const char* kBlobSymbol = "vexlo_resource_blob";

uint32_t LE32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct Blob {
  const BYTE* data = nullptr;
  size_t size = 0;  // the total size from the header, checked against what is there
  uint32_t Count() const { return LE32(data + 8); }
  const BYTE* EntryAt(uint32_t i) const { return data + kHeader + kEntry * i; }
  bool Contains(const void* p) const {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(data);
    return a >= b && a < b + size;
  }
};

// A resource name of the table: copied out, since the blob is bytes.
std::u16string NameAt(const Blob& b, uint32_t offset) {
  std::u16string s;
  for (size_t at = offset; at + 1 < b.size; at += 2) {
    WCHAR c = static_cast<WCHAR>(b.data[at] | b.data[at + 1] << 8);
    if (!c) break;
    s += c;
  }
  return s;
}

// ---- Data files --------------------------------------------------------------

struct DataFile {
  std::vector<BYTE> bytes;
};

struct DataFiles {
  std::mutex lock;
  std::map<uintptr_t, std::unique_ptr<DataFile>> open;  // keyed by handle value
};

DataFiles& Files() {
  static DataFiles* f = new DataFiles;  // never destroyed: handles may be closed during exit
  return *f;
}

// Data-file handles have the low bit set, as the device marks them; a real
// module handle never has it.
bool IsTagged(HMODULE m) { return (reinterpret_cast<uintptr_t>(m) & 1) != 0; }

bool DataFileBlob(HMODULE m, Blob& out) {
  auto& f = Files();
  std::lock_guard<std::mutex> g(f.lock);
  auto it = f.open.find(reinterpret_cast<uintptr_t>(m));
  if (it == f.open.end()) return false;
  out.data = it->second->bytes.data();
  out.size = it->second->bytes.size();
  return true;
}

// The data-file blob that holds an address, if any.
bool DataFileBlobHolding(const void* p, Blob& out) {
  auto& f = Files();
  std::lock_guard<std::mutex> g(f.lock);
  for (auto& [key, file] : f.open) {
    Blob b{file->bytes.data(), file->bytes.size()};
    if (b.Contains(p)) {
      out = b;
      return true;
    }
  }
  return false;
}

// ---- Loaded modules ----------------------------------------------------------

void* MainProgram() {
  static void* h = dlopen(nullptr, RTLD_NOW);
  return h;
}

// The blob of a loaded module: its own exported table, checked to lie in that
// module (a library without one would otherwise find a dependency's).
bool ModuleBlob(void* handle, Blob& out) {
  dlerror();
  void* sym = dlsym(handle, kBlobSymbol);
  if (!sym) return false;
  link_map* want = nullptr;
  link_map* got = nullptr;
  Dl_info info{};
  const ElfW(Sym)* entry = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &want) != 0 || !want) return false;
  if (!dladdr1(sym, &info, reinterpret_cast<void**>(&got), RTLD_DL_LINKMAP) || got != want) return false;
  if (!dladdr1(sym, &info, reinterpret_cast<void**>(const_cast<ElfW(Sym)**>(&entry)), RTLD_DL_SYMENT) || !entry) return false;
  auto* data = static_cast<const BYTE*>(sym);
  if (!vx::IsValidResourceBlob(data, entry->st_size)) return false;
  out.data = data;
  out.size = LE32(data + 12);
  return true;
}

// The blob a resource handle points into: a data file's, or the table of the
// loaded module whose exported blob symbol covers the address.
bool BlobHolding(const void* p, Blob& out) {
  if (!p) return false;
  if (DataFileBlobHolding(p, out)) return true;
  Dl_info info{};
  const ElfW(Sym)* entry = nullptr;
  if (!dladdr1(p, &info, reinterpret_cast<void**>(const_cast<ElfW(Sym)**>(&entry)), RTLD_DL_SYMENT) || !entry || !info.dli_sname ||
      std::strcmp(info.dli_sname, kBlobSymbol) != 0 || !info.dli_saddr)
    return false;
  auto* data = static_cast<const BYTE*>(info.dli_saddr);
  if (!vx::IsValidResourceBlob(data, entry->st_size)) return false;
  out.data = data;
  out.size = LE32(data + 12);
  return out.Contains(p);
}

// The table entry a resource handle names; null for anything else.
const BYTE* EntryOf(HRSRC resource, Blob& blob) {
  if (!BlobHolding(resource, blob)) return nullptr;
  auto offset = static_cast<size_t>(reinterpret_cast<const BYTE*>(resource) - blob.data);
  if (offset < kHeader || (offset - kHeader) % kEntry != 0 || (offset - kHeader) / kEntry >= blob.Count())
    return nullptr;
  return blob.data + offset;
}

bool Matches(const Blob& b, uint32_t number, uint32_t nameOffset, LPCWSTR want) {
  if (IS_INTRESOURCE(want)) return nameOffset == 0 && number == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(want));
  if (want[0] == u'#') {
    uint32_t v = 0;
    const WCHAR* p = want + 1;
    for (; *p >= u'0' && *p <= u'9' && v <= 0xFFFF; ++p) v = v * 10 + static_cast<uint32_t>(*p - u'0');
    return p != want + 1 && !*p && nameOffset == 0 && v == number;
  }
  return nameOffset != 0 && WStrCmpI(NameAt(b, nameOffset).c_str(), want) == 0;
}

// ---- ELF files ---------------------------------------------------------------

}  // namespace

namespace vx {

// The bytes of the section "vexlo_rsrc" of a 64-bit little-endian ELF file.
// Every offset and size read from the file is checked before use.
bool ResourceSectionOfFile(const std::vector<BYTE>& f, std::vector<BYTE>& out, DWORD& error) {
  error = ERROR_BAD_FORMAT;
  auto fits = [&](uint64_t off, uint64_t len) { return off <= f.size() && len <= f.size() - off; };
  if (f.size() < sizeof(Elf64_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0 || f[EI_CLASS] != ELFCLASS64 ||
      f[EI_DATA] != ELFDATA2LSB)
    return false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum ||
      !fits(eh.e_shoff, static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr)))
    return false;
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, f.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
    return sh;
  };
  Elf64_Shdr names = section(eh.e_shstrndx);
  if (!fits(names.sh_offset, names.sh_size)) return false;
  static const char kWanted[] = "vexlo_rsrc";
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = section(i);
    if (sh.sh_name >= names.sh_size || names.sh_size - sh.sh_name < sizeof kWanted) continue;
    if (std::memcmp(f.data() + names.sh_offset + sh.sh_name, kWanted, sizeof kWanted) != 0) continue;
    if (sh.sh_type != SHT_PROGBITS || !fits(sh.sh_offset, sh.sh_size)) return false;
    out.assign(f.begin() + static_cast<ptrdiff_t>(sh.sh_offset),
               f.begin() + static_cast<ptrdiff_t>(sh.sh_offset + sh.sh_size));
    return true;
  }
  error = ERROR_RESOURCE_DATA_NOT_FOUND;
  return false;
}

bool IsValidResourceBlob(const BYTE* blob, size_t size) {
  if (!blob || size < kHeader || std::memcmp(blob, kMagic, sizeof kMagic) != 0) return false;
  uint64_t total = LE32(blob + 12);
  uint64_t count = LE32(blob + 8);
  if (total > size || total < kHeader || count > (total - kHeader) / kEntry) return false;
  Blob b{blob, static_cast<size_t>(total)};
  uint64_t tableEnd = kHeader + kEntry * count;
  for (uint32_t i = 0; i < count; ++i) {
    const BYTE* e = b.EntryAt(i);
    for (uint32_t nameOffset : {LE32(e + 4), LE32(e + 12)}) {
      if (!nameOffset) continue;
      if (nameOffset % 2 || nameOffset < tableEnd || nameOffset >= total) return false;
      bool terminated = false;
      for (uint64_t at = nameOffset; at + 1 < total && !terminated; at += 2) terminated = !blob[at] && !blob[at + 1];
      if (!terminated) return false;
    }
    uint64_t dataOffset = LE32(e + 16), dataSize = LE32(e + 20);
    if (dataOffset < tableEnd || dataOffset > total || dataSize > total - dataOffset) return false;
  }
  return true;
}

HMODULE OpenResourceFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto df = std::make_unique<DataFile>();
  DWORD error = 0;
  if (!ResourceSectionOfFile(file, df->bytes, error)) {
    SetLastError(error);
    return nullptr;
  }
  if (!IsValidResourceBlob(df->bytes.data(), df->bytes.size())) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  df->bytes.resize(LE32(df->bytes.data() + 12));
  auto key = reinterpret_cast<uintptr_t>(df.get()) | 1;
  auto& f = Files();
  std::lock_guard<std::mutex> g(f.lock);
  f.open[key] = std::move(df);
  return reinterpret_cast<HMODULE>(key);
}

bool CloseResourceFile(HMODULE module) {
  auto& f = Files();
  std::lock_guard<std::mutex> g(f.lock);
  return f.open.erase(reinterpret_cast<uintptr_t>(module)) != 0;
}

bool IsResourceFile(HMODULE module) {
  Blob b;
  return IsTagged(module) && DataFileBlob(module, b);
}

}  // namespace vx

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Blob blob;
  if (IsTagged(module)) {
    if (!DataFileBlob(module, blob)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  } else {
    if (module) {
      // Only modules the loader layer handed out; anything else is refused
      // before the host loader sees it.
      WCHAR probe[2];
      if (GetModuleFileNameW(module, probe, 2) == 0 && GetLastError() == ERROR_MOD_NOT_FOUND) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
    }
    if (!ModuleBlob(module ? static_cast<void*>(module) : MainProgram(), blob)) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return nullptr;
    }
  }
  bool typeSeen = false;
  for (uint32_t i = 0; i < blob.Count(); ++i) {
    const BYTE* e = blob.EntryAt(i);
    if (!Matches(blob, LE32(e), LE32(e + 4), type)) continue;
    typeSeen = true;
    if (Matches(blob, LE32(e + 8), LE32(e + 12), name)) return reinterpret_cast<HRSRC>(const_cast<BYTE*>(e));
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
  Blob blob;
  const BYTE* e = EntryOf(resource, blob);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<BYTE*>(blob.data + LE32(e + 16));
}

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
  Blob blob;
  const BYTE* e = EntryOf(resource, blob);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return LE32(e + 20);
}

LPVOID LockResource(HGLOBAL data) { return data; }

BOOL FreeResource(HGLOBAL /*data*/) { return FALSE; }
