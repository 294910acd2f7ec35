// The road every prompt-side script object (Prompt, its label, font, image
// and list, a list's cells and columns) takes to its prompt: a prompt number
// kept across screen refreshes, and each member one read or write of a
// property id on whichever prompt of that number the current form holds. A
// missing prompt, or a property the prompt refuses, answers E_FAIL with the
// result at its preset (failure) value; a value that cannot be read as the
// member's type is a type mismatch.
#pragma once

#include "common/CmPropValue.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/EnvObjectMap.h"
#include "engine/script/EnvTypeLib.h"

class CmPrompt;

class CvbaPromptRoad : public CvbaLink {
 public:
  // Binds to prompt n of the current form (-1: none, 0: the form itself).
  void BindPrompt(CmEnvironment* env, LONG prompt) {
    Attach(env);
    m_nPrompt = prompt;
  }
  LONG PromptNumber() const { return m_nPrompt; }

 protected:
  CmPrompt* Prompt();
  // The property of the whole prompt (index and sub-index 0); false when refused.
  virtual bool Read(int id, CmPropValue& v);
  virtual bool Write(int id, const CmPropValue& v);
  bool ReadAt(int id, LONG index, LONG subIndex, CmPropValue& v);
  bool WriteAt(int id, LONG index, LONG subIndex, const CmPropValue& v);

  // Integers (a by-value Var result for colours, whose preset is 1: not set).
  HRESULT GetLongProp(int id, LONG preset, LONG* out);
  HRESULT GetVarLongProp(int id, LONG preset, VARIANT* out);
  HRESULT PutLongProp(int id, LONG value);  // written as 32 bits
  HRESULT PutByteProp(int id, LONG value);
  // Font style bits (2 bold, 4 italic, 8 underline): a put reads the style
  // first and writes it back with only the one bit changed.
  HRESULT GetStyleBit(int id, DWORD bit, LONG* out);
  HRESULT PutStyleBit(int id, DWORD bit, bool on);
  HRESULT GetFlag(int id, VARIANT_BOOL* out);
  HRESULT PutFlag(int id, bool on);
  HRESULT GetText(int id, BSTR* out);
  HRESULT PutText(int id, VARIANT* v);
  // Coordinates in the script's units (horizontal: Left and Width; vertical:
  // Top and Height). A size that is negative in the client's units is refused
  // with E_INVALIDARG; a position is written as it is.
  HRESULT GetCoord(int id, bool vertical, VARIANT* out);
  HRESULT PutCoord(int id, bool vertical, bool size, VARIANT* v);
  // Writes an action property that carries no value (page and scroll moves).
  HRESULT Poke(int id);

  LONG m_nPrompt = -1;
  CmPropValue m_Value;  // cleared and reused by every member
};

// A part a prompt object could not make: the creation's result as the error
// number and the text as description, written to the error log; E_FAIL.
HRESULT PartCreationFailed(CmErrorInfo& record, HRESULT hr, const WCHAR* text);

// A new object of the object map's class NN, made through the library's own
// class factory; null with the failure in hr when it cannot be made.
template <class T>
vx::ComPtr<T> MakeMapObject(BYTE nn, HRESULT& hr) {
  vx::ComPtr<IClassFactory> factory;
  vx::ComPtr<IDispatch> made;
  hr = vexloenv::GetClassObject(vexloenv::EnvClsid(nn), IID_IClassFactory, factory.PutVoid());
  if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IDispatch, made.PutVoid());
  T* object = SUCCEEDED(hr) ? dynamic_cast<T*>(made.Get()) : nullptr;
  if (SUCCEEDED(hr) && !object) hr = E_NOINTERFACE;
  return vx::ComPtr<T>(object);
}

// Hands an object out through an IDispatch result with one reference.
template <class T>
void HandOut(vx::ComPtr<T>& object, IDispatch** out) {
  *out = static_cast<IDispatch*>(object.Detach());
}
