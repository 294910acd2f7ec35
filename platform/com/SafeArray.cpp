// SAFEARRAY: a descriptor with the bounds, and a separate block of elements.
// A hidden header in front of every descriptor holds the element VARTYPE and
// the interface IID, so that SafeArrayGetVartype works for every array.
// What an element owns (a BSTR, a VARIANT, an interface) is told by the
// feature flags, so hand-built descriptors behave the same.
//
// SafeArrayCreate puts the elements in the descriptor's own block: one
// allocation for an array that a recordset makes per blob per row. The
// hidden header says so, and only while pvData still points there is the
// block the elements' home (a caller may set pvData to memory of its own).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/com/HeapReuse.h"
#include "platform/com/Unknown.h"

namespace {

constexpr DWORD kMagic = 0x56585341;  // marks descriptors allocated here
constexpr UINT kMaxDims = 64;
constexpr uint64_t kMaxDataBytes = 0x7FFFFFFFu;

struct Hidden {
  GUID iid;
  VARTYPE vt;
  WORD flags;  // kInlineData
  DWORD magic;
  uint32_t blockBytes;  // as asked of the heap, to give it back
  uint32_t unused;
};
static_assert(sizeof(Hidden) % alignof(SAFEARRAY) == 0);

constexpr WORD kInlineData = 1;  // the block has room for the elements after the descriptor
constexpr size_t kDataAlign = 16;  // as malloc's, for VARIANT and DECIMAL elements

Hidden* HiddenOf(SAFEARRAY* psa) {
  return reinterpret_cast<Hidden*>(reinterpret_cast<char*>(psa) - sizeof(Hidden));
}

// Element size of an array of vt; 0 when an array cannot hold vt.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_DISPATCH:
    case VT_UNKNOWN: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 0;
  }
}

USHORT FeaturesFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEIID;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEIID;
    default: return FADF_HAVEVARTYPE;
  }
}

// Number of elements of the bounds, false on overflow of the data size limit.
bool CountElements(const SAFEARRAYBOUND* bounds, UINT cDims, ULONG cbElements, uint64_t* count) {
  uint64_t n = 1;
  for (UINT i = 0; i < cDims; ++i) {
    n *= bounds[i].cElements;
    if (n * (cbElements ? cbElements : 1) > kMaxDataBytes) return false;
  }
  *count = n;
  return true;
}

bool ElementCount(const SAFEARRAY* psa, uint64_t* count) {
  return CountElements(psa->rgsabound, psa->cDims, psa->cbElements, count);
}

bool OwnsData(const SAFEARRAY* psa) { return !(psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)); }

// Releases what the elements [first, first + n) own and zeroes them.
void ReleaseElements(SAFEARRAY* psa, uint64_t first, uint64_t n) {
  if (!psa->pvData || n == 0) return;
  char* base = static_cast<char*>(psa->pvData) + first * psa->cbElements;
  if (psa->fFeatures & FADF_BSTR) {
    auto* p = reinterpret_cast<BSTR*>(base);
    for (uint64_t i = 0; i < n; ++i) SysFreeString(p[i]);
  } else if (psa->fFeatures & FADF_VARIANT) {
    auto* p = reinterpret_cast<VARIANT*>(base);
    for (uint64_t i = 0; i < n; ++i) VariantClear(&p[i]);
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* p = reinterpret_cast<IUnknown**>(base);
    for (uint64_t i = 0; i < n; ++i)
      if (p[i]) p[i]->Release();
  }
  std::memset(base, 0, n * psa->cbElements);
}

// Copies n elements from src to dst (dst zeroed), duplicating what they own.
HRESULT CopyElements(const SAFEARRAY* from, void* src, void* dst, uint64_t n) {
  size_t bytes = n * from->cbElements;
  if (from->fFeatures & FADF_BSTR) {
    auto* s = static_cast<BSTR*>(src);
    auto* d = static_cast<BSTR*>(dst);
    for (uint64_t i = 0; i < n; ++i) {
      if (!s[i]) continue;
      d[i] = SysAllocStringByteLen(reinterpret_cast<const char*>(s[i]), SysStringByteLen(s[i]));
      if (!d[i]) return E_OUTOFMEMORY;
    }
  } else if (from->fFeatures & FADF_VARIANT) {
    auto* s = static_cast<VARIANT*>(src);
    auto* d = static_cast<VARIANT*>(dst);
    for (uint64_t i = 0; i < n; ++i) {
      HRESULT hr = VariantCopy(&d[i], &s[i]);
      if (FAILED(hr)) return hr;
    }
  } else if (from->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    std::memcpy(dst, src, bytes);
    auto* d = static_cast<IUnknown**>(dst);
    for (uint64_t i = 0; i < n; ++i)
      if (d[i]) d[i]->AddRef();
  } else {
    std::memcpy(dst, src, bytes);
  }
  return S_OK;
}

// Offset (in elements) of an index vector; false outside the bounds.
bool ElementOffset(const SAFEARRAY* psa, const LONG* idx, uint64_t* offset) {
  uint64_t off = 0, stride = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
    int64_t rel = static_cast<int64_t>(idx[d]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<int64_t>(b.cElements)) return false;
    off += static_cast<uint64_t>(rel) * stride;
    stride *= b.cElements;
  }
  *offset = off;
  return true;
}

// Bytes of a block holding the hidden header and a descriptor of cDims
// dimensions, rounded up so that elements after it are aligned.
size_t DescriptorBytes(UINT cDims) {
  size_t size = sizeof(Hidden) + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
  return (size + kDataAlign - 1) / kDataAlign * kDataAlign;
}

// Where the elements of an array made with room for them lie.
void* InlineData(SAFEARRAY* psa) { return reinterpret_cast<char*>(HiddenOf(psa)) + DescriptorBytes(psa->cDims); }

// Whether pvData lies in the descriptor's own block (and is freed with it).
bool DataIsInline(SAFEARRAY* psa) {
  if (!vx::heap::kReuseBlocks || !psa->pvData || !(psa->fFeatures & (FADF_HAVEVARTYPE | FADF_HAVEIID)))
    return false;
  const Hidden* h = HiddenOf(psa);
  return h->magic == kMagic && (h->flags & kInlineData) && psa->pvData == InlineData(psa);
}

// A descriptor of cDims dimensions with `dataBytes` of zeroed room for the
// elements after it (0: none).
HRESULT AllocDescriptorWithRoom(UINT cDims, size_t dataBytes, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_POINTER;
  *ppsaOut = nullptr;
  if (cDims == 0 || cDims > kMaxDims) return E_INVALIDARG;
  // Large blocks from calloc (fresh pages come zeroed), small ones where
  // freed ones are kept.
  const size_t head = DescriptorBytes(cDims), bytes = head + dataBytes;
  const bool large = bytes > 4096;
  auto* block = static_cast<char*>(large ? std::calloc(1, bytes) : vx::heap::Take(bytes));
  if (!block) return E_OUTOFMEMORY;
  if (!large) {
    std::memset(block, 0, head);
    if (dataBytes) std::memset(block + head, 0, dataBytes);
  }
  auto* h = reinterpret_cast<Hidden*>(block);
  h->magic = kMagic;
  h->blockBytes = static_cast<uint32_t>(bytes);
  if (dataBytes) h->flags = kInlineData;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + sizeof(Hidden));
  psa->cDims = static_cast<USHORT>(cDims);
  *ppsaOut = psa;
  return S_OK;
}

// Element size and features of a new descriptor of vt.
void SetElementType(SAFEARRAY* psa, VARTYPE vt, ULONG size) {
  psa->cbElements = size;
  psa->fFeatures = FeaturesFor(vt);
  Hidden* h = HiddenOf(psa);
  h->vt = vt;
  if (vt == VT_UNKNOWN) h->iid = IID_IUnknown;
  if (vt == VT_DISPATCH) h->iid = IID_IDispatch;
}

}  // namespace

HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut) { return AllocDescriptorWithRoom(cDims, 0, ppsaOut); }

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut) {
  ULONG size = ElementSize(vt);
  if (!size) return DISP_E_BADVARTYPE;
  HRESULT hr = SafeArrayAllocDescriptor(cDims, ppsaOut);
  if (FAILED(hr)) return hr;
  SetElementType(*ppsaOut, vt, size);
  return S_OK;
}

HRESULT SafeArrayAllocData(SAFEARRAY* psa) {
  if (!psa || psa->cbElements == 0) return E_INVALIDARG;
  uint64_t n = 0;
  if (!ElementCount(psa, &n)) return E_OUTOFMEMORY;
  void* data = std::calloc(n ? n : 1, psa->cbElements);
  if (!data) return E_OUTOFMEMORY;
  psa->pvData = data;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  if (!rgsabound) return nullptr;
  ULONG size = ElementSize(vt);
  if (!size || cDims == 0 || cDims > kMaxDims) return nullptr;
  uint64_t n = 0;
  if (!CountElements(rgsabound, cDims, size, &n)) return nullptr;
  // Like SafeArrayAllocData, room for one element at least.
  const size_t dataBytes = static_cast<size_t>(n ? n : 1) * size;
  SAFEARRAY* psa = nullptr;
  if (FAILED(AllocDescriptorWithRoom(cDims, vx::heap::kReuseBlocks ? dataBytes : 0, &psa))) return nullptr;
  SetElementType(psa, vt, size);
  // Dimension 1 is given first and stored last.
  for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
  if (vx::heap::kReuseBlocks) {
    psa->pvData = InlineData(psa);
  } else if (FAILED(SafeArrayAllocData(psa))) {
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND b{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  Hidden* h = HiddenOf(psa);
  h->magic = 0;
  vx::heap::Give(h, h->blockBytes);
  return S_OK;
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  uint64_t n = 0;
  if (psa->pvData && ElementCount(psa, &n)) ReleaseElements(psa, 0, n);
  if (OwnsData(psa)) {
    // Elements in the descriptor's block go with the descriptor.
    if (!DataIsInline(psa)) std::free(psa->pvData);
    psa->pvData = nullptr;
  }
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  HRESULT hr = SafeArrayDestroyData(psa);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(psa);
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0xFFFFu) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
  if (!psa || !rgIndices || !ppvData) return E_INVALIDARG;
  uint64_t off = 0;
  if (!psa->pvData || !ElementOffset(psa, rgIndices, &off)) return DISP_E_BADINDEX;
  *ppvData = static_cast<char*>(psa->pvData) + off * psa->cbElements;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  void* elem = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &elem);
  if (FAILED(hr)) return hr;
  SafeArrayLock(psa);
  if (psa->fFeatures & FADF_VARIANT) {
    VariantInit(static_cast<VARIANT*>(pv));
    hr = VariantCopy(static_cast<VARIANT*>(pv), static_cast<VARIANT*>(elem));
  } else if (psa->fFeatures & FADF_BSTR) {
    BSTR s = *static_cast<BSTR*>(elem);
    BSTR copy = nullptr;
    if (s) {
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
      if (!copy) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) *static_cast<BSTR*>(pv) = copy;
  } else {
    std::memcpy(pv, elem, psa->cbElements);
    if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      IUnknown* p = *static_cast<IUnknown**>(pv);
      if (p) p->AddRef();
    }
  }
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  void* elem = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &elem);
  if (FAILED(hr)) return hr;
  SafeArrayLock(psa);
  if (psa->fFeatures & FADF_VARIANT) {
    if (!pv)
      hr = E_INVALIDARG;
    else
      hr = VariantCopy(static_cast<VARIANT*>(elem), static_cast<VARIANT*>(pv));
  } else if (psa->fFeatures & FADF_BSTR) {
    // pv is the BSTR itself.
    BSTR s = static_cast<BSTR>(pv);
    BSTR copy = nullptr;
    if (s) {
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
      if (!copy) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
      SysFreeString(*static_cast<BSTR*>(elem));
      *static_cast<BSTR*>(elem) = copy;
    }
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    // pv is the interface pointer itself.
    auto* p = static_cast<IUnknown*>(pv);
    if (p) p->AddRef();
    IUnknown* old = *static_cast<IUnknown**>(elem);
    *static_cast<IUnknown**>(elem) = p;
    if (old) old->Release();
  } else {
    if (!pv)
      hr = E_INVALIDARG;
    else
      std::memcpy(elem, pv, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew || psa->cDims == 0) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  if (psa->fFeatures & FADF_FIXEDSIZE) return E_INVALIDARG;
  uint64_t oldCount = 0;
  if (!ElementCount(psa, &oldCount)) return E_UNEXPECTED;
  // The last dimension varies slowest, so its elements form the tail of the block.
  uint64_t inner = 1;
  for (USHORT i = 1; i < psa->cDims; ++i) inner *= psa->rgsabound[i].cElements;
  uint64_t newCount = inner * psaboundNew->cElements;
  if (newCount * psa->cbElements > kMaxDataBytes) return E_OUTOFMEMORY;
  if (newCount < oldCount) ReleaseElements(psa, newCount, oldCount - newCount);
  if (!OwnsData(psa) && newCount > oldCount) return E_INVALIDARG;
  if (OwnsData(psa)) {
    size_t bytes = (newCount ? newCount : 1) * psa->cbElements;
    // Elements in the descriptor's block move to a block of their own: that
    // block cannot grow.
    const bool inlineData = DataIsInline(psa);
    void* data = inlineData ? std::malloc(bytes) : std::realloc(psa->pvData, bytes);
    if (!data) return E_OUTOFMEMORY;
    if (inlineData) {
      const uint64_t kept = std::min(oldCount ? oldCount : 1, newCount ? newCount : 1);
      std::memcpy(data, psa->pvData, kept * psa->cbElements);
    }
    if (newCount > oldCount)
      std::memset(static_cast<char*>(data) + oldCount * psa->cbElements, 0, (newCount - oldCount) * psa->cbElements);
    psa->pvData = data;
  }
  psa->rgsabound[0] = *psaboundNew;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  SAFEARRAY* out = nullptr;
  HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &out);
  if (FAILED(hr)) return hr;
  out->fFeatures = static_cast<USHORT>(psa->fFeatures & ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE));
  out->cbElements = psa->cbElements;
  std::memcpy(out->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
  // Only descriptors made here carry the hidden header (they set these flags).
  Hidden* from = (psa->fFeatures & (FADF_HAVEVARTYPE | FADF_HAVEIID)) ? HiddenOf(psa) : nullptr;
  if (from && from->magic == kMagic) {
    HiddenOf(out)->vt = from->vt;
    HiddenOf(out)->iid = from->iid;
  }
  if (psa->pvData) {
    hr = SafeArrayAllocData(out);
    uint64_t n = 0;
    if (SUCCEEDED(hr) && !ElementCount(psa, &n)) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = CopyElements(psa, psa->pvData, out->pvData, n);
    if (FAILED(hr)) {
      SafeArrayDestroy(out);
      return hr;
    }
  }
  *ppsaOut = out;
  return S_OK;
}

HRESULT SafeArrayCopyData(SAFEARRAY* psaSource, SAFEARRAY* psaTarget) {
  if (!psaSource || !psaTarget) return E_INVALIDARG;
  if (psaSource->cDims != psaTarget->cDims || psaSource->cbElements != psaTarget->cbElements ||
      std::memcmp(psaSource->rgsabound, psaTarget->rgsabound, psaSource->cDims * sizeof(SAFEARRAYBOUND)) != 0)
    return E_INVALIDARG;
  if (psaTarget->cLocks) return DISP_E_ARRAYISLOCKED;
  uint64_t n = 0;
  if (!ElementCount(psaSource, &n)) return E_UNEXPECTED;
  if (!psaSource->pvData || !psaTarget->pvData) return n ? E_INVALIDARG : S_OK;
  ReleaseElements(psaTarget, 0, n);
  return CopyElements(psaSource, psaSource->pvData, psaTarget->pvData, n);
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
  *plUbound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  Hidden* h = HiddenOf(psa);
  if ((psa->fFeatures & FADF_HAVEVARTYPE) && h->magic == kMagic) {
    *pvt = h->vt;
  } else if (psa->fFeatures & FADF_BSTR) {
    *pvt = VT_BSTR;
  } else if (psa->fFeatures & FADF_VARIANT) {
    *pvt = VT_VARIANT;
  } else if (psa->fFeatures & FADF_DISPATCH) {
    *pvt = VT_DISPATCH;
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    *pvt = VT_UNKNOWN;
  } else if (psa->fFeatures & FADF_RECORD) {
    *pvt = VT_RECORD;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}
