// Resources: the read-only data a program or library carries inside itself
// (message tables, keyboard layouts, skins, icon strips, images, default
// objects, version information), found by type and id.
//
// How they are carried: the build embeds into each program and library that
// owns resources one table (CMake: vexlo_embed_resources in
// resources/CMakeLists.txt). The table is a single byte blob exported from the
// module under the name vexlo_resource_blob and placed in the ELF section
// "vexlo_rsrc". A module's resources are found through the module itself (the
// loader's symbol lookup, checked to belong to that very module), never through
// a process-wide list, so a library and the program that loads it each see
// their own even when both link the kernel library statically. Every table also
// holds the version block (type 16, id 1) made from the build's version text.
//
// Types and ids are numbers (MAKEINTRESOURCE) or names compared without case
// (u"BTF"); a name "#123" means the number 123.
#pragma once

#include <string>
#include <vector>

#include "platform/base/WinTypes.h"

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEW(i)
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_HTML MAKEINTRESOURCE(23)

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// module null: the running program. Null when not found: ERROR_RESOURCE_DATA_NOT_FOUND
// (the module has no resources), ERROR_RESOURCE_TYPE_NOT_FOUND or
// ERROR_RESOURCE_NAME_NOT_FOUND; ERROR_INVALID_HANDLE for a module that is not loaded.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
inline HRSRC FindResource(HMODULE module, LPCWSTR name, LPCWSTR type) { return FindResourceW(module, name, type); }
// The resource's bytes; they stay valid while the module is loaded. Null for a
// handle that FindResourceW did not give.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
// Nothing to free: the bytes belong to the module.
BOOL FreeResource(HGLOBAL data);

namespace vx {

// A program or library file opened only to read its resources (no code is
// loaded or run), as a data file. The handle works with FindResourceW and
// LoadResource until CloseResourceFile. Null for a file that cannot be read or
// carries no valid table (ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT or
// ERROR_RESOURCE_DATA_NOT_FOUND). The path is a host path.
HMODULE OpenResourceFile(const std::string& hostPath);
bool CloseResourceFile(HMODULE module);
// Whether a module handle is one of OpenResourceFile's.
bool IsResourceFile(HMODULE module);

// Checks a table blob read from outside (lengths and offsets treated as hostile).
bool IsValidResourceBlob(const BYTE* blob, size_t size);
// The bytes of the table section of a 64-bit ELF file image (program or
// library); false with ERROR_BAD_FORMAT or ERROR_RESOURCE_DATA_NOT_FOUND.
bool ResourceSectionOfFile(const std::vector<BYTE>& file, std::vector<BYTE>& section, DWORD& error);

}  // namespace vx
