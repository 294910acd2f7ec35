/*
 * Keeps script values in an ordered list and finds them by position or by key. Order lives in a
 * vector of shared entries, and a hash map leads from a folded key to the entry that carries it,
 * so the two must change together. Add, Item and Remove turn their argument into a list position
 * through Find, and script errors leave through Fail. A For Each gets an enumerator with its own
 * copy of the pointer list; shared ownership keeps a removed entry alive until that enumerator
 * lets go of it.
 */
#include "platform/script/Collection.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/script/Errors.h"
#include "platform/script/Lexer.h"
#include "platform/script/VarOps.h"

namespace vx::script {

namespace {

struct Entry {
  Var value;
  std::u16string key;  // folded; empty: none
};
using Entries = std::vector<std::shared_ptr<Entry>>;

// For Each walks the members as they were when the loop began, so a loop that
// removes what it visits still sees every member once.
class CollectionEnum : public vx::ComObject<CollectionEnum, IEnumVARIANT> {
 public:
  explicit CollectionEnum(Entries items) : items_(std::move(items)) {}
  STDMETHODIMP Next(ULONG n, VARIANT* out, ULONG* fetched) override {
    ULONG k = 0;
    while (k < n && pos_ < items_.size()) {
      out[k].vt = VT_EMPTY;
      // The position moves on after a successful copy, so a member whose copy fails is not counted
      // in fetched and is the first one tried by the next call.
      if (CopyValue(out[k], items_[pos_]->value) != 0) break;
      ++pos_;
      ++k;
    }
    if (fetched) *fetched = k;
    return k == n ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG n) override {
    pos_ = std::min(items_.size(), pos_ + n);
    return pos_ < items_.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumVARIANT** out) override {
    auto* e = new CollectionEnum(items_);
    e->pos_ = pos_;
    *out = e;
    return S_OK;
  }

 private:
  Entries items_;
  size_t pos_ = 0;
};

class Collection : public vx::DispatchObject<Collection> {
 public:
  static const vx::DispInterface kDispInterface;

  // The key, the position and the copied value are checked before the list or the map is touched,
  // so an Add that fails in one of them leaves the collection as it was.
  HRESULT Add(vx::DispCall& call, VARIANT* item, VARIANT* key, VARIANT* before, VARIANT* after) {
    const bool hasBefore = Given(*before), hasAfter = Given(*after);
    if (hasBefore && hasAfter) return Fail(call, kErrInvalidCall);
    auto e = std::make_shared<Entry>();
    if (Given(*key)) {
      const VARIANT& k = Deref(*key);
      if (k.vt != VT_BSTR) return Fail(call, kErrTypeMismatch);
      e->key = FoldName(std::u16string(StrView(k.bstrVal)));
      if (keys_.count(e->key)) return Fail(call, kErrDuplicateKey);
    }
    size_t at = items_.size();
    // With three members, Before 2 gives at = 1 and After 2 gives 1 + 1 = 2, between the second
    // and the third; with neither, at stays 3, the end.
    if (hasBefore || hasAfter) {
      if (int err = Find(hasBefore ? *before : *after, &at)) return Fail(call, err);
      if (hasAfter) ++at;
    }
    if (int err = CopyValue(e->value, *item)) return Fail(call, err);
    // The map takes the raw pointer before the insert moves e away. It stays valid while the
    // vector shifts, because the entry itself does not move.
    if (!e->key.empty()) keys_.emplace(e->key, e.get());
    items_.insert(items_.begin() + static_cast<ptrdiff_t>(at), std::move(e));
    return S_OK;
  }

  HRESULT Item(vx::DispCall& call, VARIANT* index, VARIANT* out) {
    size_t at = 0;
    if (int err = Find(*index, &at)) return Fail(call, err);
    return CopyValue(*out, items_[at]->value) ? Fail(call, kErrOutOfMemory) : S_OK;
  }

  HRESULT Count(LONG* out) {
    *out = static_cast<LONG>(items_.size());
    return S_OK;
  }

  HRESULT Remove(vx::DispCall& call, VARIANT* index) {
    size_t at = 0;
    if (int err = Find(*index, &at)) return Fail(call, err);
    // The key goes first: the erase below may free the entry, and the map would be left pointing
    // at it.
    if (!items_[at]->key.empty()) keys_.erase(items_[at]->key);
    items_.erase(items_.begin() + static_cast<ptrdiff_t>(at));
    return S_OK;
  }

  HRESULT NewEnum(IUnknown** out) {
    *out = static_cast<IEnumVARIANT*>(new CollectionEnum(items_));
    return S_OK;
  }

 private:
  static bool Given(const VARIANT& v) { return !IsMissing(Deref(v)); }

  static HRESULT Fail(vx::DispCall& call, int number) {
    return call.Raise(static_cast<HRESULT>(0x800A0000u | static_cast<uint32_t>(number)), ErrorDescription(number).c_str(),
                      u"Collection");
  }

  // A member by key (a string) or by position (1 first): 5 for a key no
  // member has, 9 for a position outside the list.
  int Find(const VARIANT& index, size_t* at) const {
    const VARIANT& v = Deref(index);
    if (v.vt == VT_BSTR) {
      auto it = keys_.find(FoldName(std::u16string(StrView(v.bstrVal))));
      if (it == keys_.end()) return kErrInvalidCall;
      // Inserts and removals shift positions, so the map holds no index and the position is
      // searched for by address. A string is taken as a key even when it reads like a number.
      for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == it->second) *at = i;
      return 0;
    }
    int32_t n = 0;
    if (int e = ToLong(v, &n)) return e;
    if (n < 1 || static_cast<size_t>(n) > items_.size()) return kErrSubscript;
    *at = static_cast<size_t>(n - 1);
    return 0;
  }

  Entries items_;
  std::unordered_map<std::u16string, const Entry*> keys_;
};

constexpr vx::DispMember kCollectionMembers[] = {
    vx::Get<&Collection::Item>(0, u"Item(Index As Variant) As Variant"),
    vx::Method<&Collection::Add>(1, u"Add(Item As Variant, Optional Key As Variant, Optional Before As Variant, "
                                    u"Optional After As Variant)"),
    vx::Get<&Collection::Count>(2, u"Count As Long"),
    vx::Method<&Collection::Remove>(3, u"Remove(Index As Variant)"),
    vx::Get<&Collection::NewEnum>(DISPID_NEWENUM, u"_NewEnum As Unknown"),
};

}  // namespace

const vx::DispInterface Collection::kDispInterface{"{5A3D6E21-7C4B-4F0E-9B2A-6E1D3C8F4A57}"_guid, u"_Collection",
                                                   kCollectionMembers};

IDispatch* NewCollection() { return new Collection(); }

}  // namespace vx::script
