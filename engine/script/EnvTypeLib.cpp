/*
 * Describes the library to COM in constant tables: interfaces, coclasses and enumerations, joined
 * in kVexloEnvLib, plus kEnvClasses, which ties each coclass to the function that makes its
 * objects. Descriptors point back at the library and the library points at the lists, so the data
 * forms a ring of addresses rather than copies. Registration, the class factories and
 * MakeExtension walk kEnvClasses through EnvClasses(), while the type library is described by the
 * three lists. A new class therefore needs its interface, its coclass and its map row entered
 * together, or one of these paths will not know it.
 */
#include "engine/script/EnvTypeLib.h"

#include <string>

#include "engine/script/EnvEnumValues.h"
#include "engine/script/EnvExtensions.h"
#include "engine/script/classes/CvbaApp.h"
#include "engine/script/classes/CvbaServer.h"
#include "engine/script/classes/CvbaSmtp.h"
#include "engine/script/classes/CvbaSocket.h"
#include "engine/script/classes/CvbaDevice.h"
#include "engine/script/classes/CvbaDeviceObject.h"
#include "engine/script/classes/CvbaChart.h"
#include "engine/script/classes/CvbaWEB.h"
#include "engine/script/classes/CvbaMenuStrip.h"
#include "engine/script/classes/CvbaPrinter.h"
#include "engine/script/classes/CvbaSIP.h"
#include "engine/script/classes/CvbaUI.h"
#include "engine/script/classes/CvbaBase.h"
#include "engine/script/classes/CvbaCellColumn.h"
#include "engine/script/classes/CvbaDB.h"
#include "engine/script/classes/CvbaDataRecord.h"
#include "engine/script/classes/CvbaEmbedParam.h"
#include "engine/script/classes/CvbaERP.h"
#include "engine/script/classes/CvbaErr.h"
#include "engine/script/classes/CvbaJDEProcOpt.h"
#include "engine/script/classes/CvbaPrompt.h"
#include "engine/script/classes/CvbaPromptParts.h"
#include "engine/script/classes/CvbaEventHolders.h"
#include "engine/script/classes/CvbaSM.h"
#include "engine/script/classes/CvbaSP.h"
#include "engine/script/classes/CvbaSearchList.h"
#include "engine/script/classes/CvbaStoredProc.h"
#include "engine/script/classes/CvbaSystem.h"
#include "engine/script/classes/CvbaTM.h"
#include "platform/com/Activation.h"

namespace {

using vexloenv::EnvClass;
using vexloenv::EnvClsid;

// Dual means a caller can go through the vtable or through IDispatch. The nonextensible flag
// promises that the members listed in the type library are the complete set, so an early-binding
// compiler can reject an unknown name at compile time instead of leaving it to run time.
constexpr WORD kDual = TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE;
// Same as kDual without the nonextensible promise: clients must allow for members that the type
// library does not list and look such names up at run time. Of the descriptors in this file,
// kIioSAPStructItf takes it.
constexpr WORD kExtensibleDual = TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL;
constexpr WORD kDispOnly = TYPEFLAG_FDISPATCHABLE;

// Interfaces whose classes are built elsewhere or later: named and numbered now,
// their members come with their classes.
const vx::DispInterface kIioThreadItf{"5E2A7C31-0500-4F54-4844-100000000001"_guid, u"IioThread", {}, &kVexloEnvLib, kDual};
// Stands beside CvbaDB::kDispInterface in kInterfaces and is a separate descriptor. The vbaDB
// coclass names the CvbaDB one as its default, so filling in the empty member list here would not
// change the default interface of vbaDB.
const vx::DispInterface kIioDBItf{"5E2A7C31-0500-4F44-4200-100000000001"_guid, u"IioDB", {}, &kVexloEnvLib, kDual};
const vx::DispInterface kIioERPItf{"5E2A7C31-0500-4F45-5250-100000000001"_guid, u"IioERP", {}, &kVexloEnvLib, kDual};
const vx::DispInterface kIioSMItf{"5E2A7C31-0500-4F53-4D00-100000000001"_guid, u"IioSM", {}, &kVexloEnvLib, kDual};
const vx::DispInterface kIioWEBItf{"5E2A7C31-0500-4F57-4542-100000000001"_guid, u"IioWEB", {}, &kVexloEnvLib, kDual};
const vx::DispInterface kIioSAPStructItf{"5E2A7C31-0500-4F53-4150-100000000001"_guid, u"IioSAPStruct", {}, &kVexloEnvLib, kExtensibleDual};

// In the library's order.
const vx::DispInterface* const kInterfaces[] = {
    &CvbaApp::kDispInterface,
    &CvbaPrompt::kDispInterface,
    &CvbaPromptLabel::kDispInterface,
    &CvbaPromptFont::kDispInterface,
    &CvbaPromptList::kDispInterface,
    &CvbaCell::kDispInterface,
    &CvbaColumn::kDispInterface,
    &CvbaPromptImage::kDispInterface,
    &CvbaBase::kDispInterface,
    &CvbaChart::kDispInterface,
    &CvbaDataRecord::kDispInterface,
    &CvbaJDEProcOpt::kDispInterface,
    &CvbaDB::kDispInterface,
    &CvbaDevice::kDispInterface,
    &CvbaDeviceObject::kDispInterface,
    &CvbaDeviceObject::kEventInterface,
    &CvbaEmbedParam::kDispInterface,
    &CvbaEmbedProc::kDispInterface,
    &CvbaERP::kDispInterface,
    &CvbaErr::kDispInterface,
    &CvbaMenuStrip::kDispInterface,
    &CvbaPrinter::kDispInterface,
    &CvbaSearchList::kDispInterface,
    &CvbaServer::kDispInterface,
    &CvbaSIP::kDispInterface,
    &CvbaSM::kDispInterface,
    &CvbaSocket::kDispInterface,
    &CvbaSocket::kEventInterface,
    &CvbaSP::kDispInterface,
    &CvbaStoredParam::kDispInterface,
    &CvbaStoredProc::kDispInterface,
    &CvbaSystem::kDispInterface,
    &CvbaTM::kDispInterface,
    &CvbaUI::kDispInterface,
    &CvbaWEB::kDispInterface,
    &CvbaSmtp::kDispInterface,
    &CvbaFieldEvents::kDispInterface,
    &CvbaFormEvents::kDispInterface,
    &CvbaSystemEvents::kDispInterface,
    &kIioThreadItf,
    &kIioDBItf,
    &kIioERPItf,
    &kIioSMItf,
    &kIioWEBItf,
    &kIioSAPStructItf,
    &ioMC::kDispInterface,
    &kIioMCEventsInterface,
};

// ---- Classes: the default interface, the event source where there is one ----

constexpr vx::CoClassInterface kvbaAppImpl[] = {{&CvbaApp::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
// The fields run by position: CLSID, name, interface list, library, versioned ProgID, plain
// ProgID, type flags, description. RegisterClass turns them into keys: VexloEnv.vbaApp.1 and
// VexloEnv.vbaApp both get the text "vbaApp Class" and the CLSID, and the plain one also gets a
// CurVer that points to VexloEnv.vbaApp.1. Swapping the two ProgID strings would make CurVer lead
// from the versioned name to the plain one.
const vx::CoClassDesc kvbaAppClass{EnvClsid(0x02), u"vbaApp", kvbaAppImpl, &kVexloEnvLib, u"VexloEnv.vbaApp.1", u"VexloEnv.vbaApp", 0, u"vbaApp Class"};
constexpr vx::CoClassInterface kvbaBaseImpl[] = {{&CvbaBase::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
// The number given to EnvClsid is repeated in the class's row of kEnvClasses, here 0x03 in both
// places. The CLSID that GetClassObject compares comes from this descriptor, so a change made in
// the row alone would leave the class registered and found under the old identity.
const vx::CoClassDesc kvbaBaseClass{EnvClsid(0x03), u"vbaBase", kvbaBaseImpl, &kVexloEnvLib, u"VexloEnv.vbaBase.1", u"VexloEnv.vbaBase", 0, u"vbaBase Class"};
constexpr vx::CoClassInterface kvbaCellImpl[] = {{&CvbaCell::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
// Flags of 0 leave out TYPEFLAG_FCANCREATE, which tells type library readers that clients are not
// meant to create the class themselves. This does not close the factory path: the factory table is
// filled from the row's maker and does not look at these flags, so a request by this CLSID still
// gets a factory.
const vx::CoClassDesc kvbaCellClass{EnvClsid(0x13), u"vbaCell", kvbaCellImpl, &kVexloEnvLib, u"VexloEnv.vbaCell.1", u"VexloEnv.vbaCell", 0, u"vbaCell Class"};
constexpr vx::CoClassInterface kChartImpl[] = {{&CvbaChart::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
// FCANCREATE marks the class as creatable from outside, for instance with New in a client that
// reads the type library. The name has no vba prefix, and MakeExtension compares the requested
// name with this one, so "Chart" finds the class and "vbaChart" ends in E_NOTIMPL.
const vx::CoClassDesc kChartClass{EnvClsid(0x04), u"Chart", kChartImpl, &kVexloEnvLib, u"VexloEnv.Chart.1", u"VexloEnv.Chart", TYPEFLAG_FCANCREATE, u"Chart Class"};
constexpr vx::CoClassInterface kvbaColumnImpl[] = {{&CvbaColumn::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaColumnClass{EnvClsid(0x14), u"vbaColumn", kvbaColumnImpl, &kVexloEnvLib, u"VexloEnv.vbaColumn.1", u"VexloEnv.vbaColumn", 0, u"vbaColumn Class"};
constexpr vx::CoClassInterface kDataRecordImpl[] = {{&CvbaDataRecord::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kDataRecordClass{EnvClsid(0x05), u"DataRecord", kDataRecordImpl, &kVexloEnvLib, u"VexloEnv.DataRecord.1", u"VexloEnv.DataRecord", TYPEFLAG_FCANCREATE, u"DataRecord Class"};
constexpr vx::CoClassInterface kvbaDBImpl[] = {{&CvbaDB::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaDBClass{EnvClsid(0x06), u"vbaDB", kvbaDBImpl, &kVexloEnvLib, u"VexloEnv.vbaDB.1", u"VexloEnv.vbaDB", 0, u"vbaDB Class"};
constexpr vx::CoClassInterface kvbaDeviceImpl[] = {{&CvbaDevice::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaDeviceClass{EnvClsid(0x07), u"vbaDevice", kvbaDeviceImpl, &kVexloEnvLib, u"VexloEnv.vbaDevice.1", u"VexloEnv.vbaDevice", TYPEFLAG_FCANCREATE, u"vbaDevice Class"};
constexpr vx::CoClassInterface kDeviceObjectImpl[] = {{&CvbaDeviceObject::kDispInterface, IMPLTYPEFLAG_FDEFAULT}, {&CvbaDeviceObject::kEventInterface, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
// Two interfaces are listed, and both carry the default flag without conflict, because COM keeps
// one default for calls coming in and another for events going out; FSOURCE tells them apart. The
// flags come to 1 for the first and 1 + 2 = 3 for the second. The name matters to MakeExtension,
// which leaves an object of this name unattached; after a rename here it would try to attach it to
// the environment.
const vx::CoClassDesc kDeviceObjectClass{EnvClsid(0x08), u"DeviceObject", kDeviceObjectImpl, &kVexloEnvLib, u"VexloEnv.DeviceObject.1", u"VexloEnv.DeviceObject", TYPEFLAG_FCANCREATE, u"DeviceObject Class"};
constexpr vx::CoClassInterface kEmbeddedProcImpl[] = {{&CvbaEmbedProc::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kEmbeddedProcClass{EnvClsid(0x0A), u"EmbeddedProc", kEmbeddedProcImpl, &kVexloEnvLib, u"VexloEnv.EmbeddedProc.1", u"VexloEnv.EmbeddedProc", TYPEFLAG_FCANCREATE, u"EmbeddedProc Class"};
constexpr vx::CoClassInterface kEmbeddedParamImpl[] = {{&CvbaEmbedParam::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
// Number 0x09 comes after 0x0A here because the map lists EmbeddedProc first. Unlike EmbeddedProc,
// this class has flags 0 and false in the made-at-start column; StoredParam and StoredProc are
// split the same way.
const vx::CoClassDesc kEmbeddedParamClass{EnvClsid(0x09), u"EmbeddedParam", kEmbeddedParamImpl, &kVexloEnvLib, u"VexloEnv.EmbeddedParam.1", u"VexloEnv.EmbeddedParam", 0, u"EmbeddedParam Class"};
constexpr vx::CoClassInterface kvbaERPImpl[] = {{&CvbaERP::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaERPClass{EnvClsid(0x0B), u"vbaERP", kvbaERPImpl, &kVexloEnvLib, u"VexloEnv.vbaERP.1", u"VexloEnv.vbaERP", 0, u"vbaERP Class"};
constexpr vx::CoClassInterface kvbaErrImpl[] = {{&CvbaErr::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaErrClass{EnvClsid(0x0C), u"vbaErr", kvbaErrImpl, &kVexloEnvLib, u"VexloEnv.vbaErr.1", u"VexloEnv.vbaErr", 0, u"vbaErr Class"};
constexpr vx::CoClassInterface kvbaFieldEventsImpl[] = {{&CvbaFieldEvents::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
// The events interface is listed as an ordinary default, without FSOURCE. The object itself is
// thus described as implementing these members and being called on them; it does not raise them to
// a client's sink, as DeviceObject and Socket are described to do. vbaFormEvents and
// vbaSystemEvents follow the same pattern.
const vx::CoClassDesc kvbaFieldEventsClass{EnvClsid(0x0D), u"vbaFieldEvents", kvbaFieldEventsImpl, &kVexloEnvLib, u"VexloEnv.vbaFieldEvents.1", u"VexloEnv.vbaFieldEvents", TYPEFLAG_FCANCREATE, u"vbaFieldEvents Class"};
constexpr vx::CoClassInterface kvbaFormEventsImpl[] = {{&CvbaFormEvents::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaFormEventsClass{EnvClsid(0x0E), u"vbaFormEvents", kvbaFormEventsImpl, &kVexloEnvLib, u"VexloEnv.vbaFormEvents.1", u"VexloEnv.vbaFormEvents", TYPEFLAG_FCANCREATE, u"vbaFormEvents Class"};
constexpr vx::CoClassInterface kvbaMenuStripImpl[] = {{&CvbaMenuStrip::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
// 0x25 lies far from its neighbours 0x0E and 0x0F. A published CLSID has to stay with its class,
// so a class placed in the middle of the lists takes an unused number and the others keep theirs.
const vx::CoClassDesc kvbaMenuStripClass{EnvClsid(0x25), u"vbaMenuStrip", kvbaMenuStripImpl, &kVexloEnvLib, u"VexloEnv.vbaMenuStrip.1", u"VexloEnv.vbaMenuStrip", 0, u"vbaMenuStrip Class"};
constexpr vx::CoClassInterface kvbaPrinterImpl[] = {{&CvbaPrinter::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaPrinterClass{EnvClsid(0x0F), u"vbaPrinter", kvbaPrinterImpl, &kVexloEnvLib, u"VexloEnv.vbaPrinter.1", u"VexloEnv.vbaPrinter", 0, u"vbaPrinter Class"};
constexpr vx::CoClassInterface kvbaPromptImpl[] = {{&CvbaPrompt::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
// Prompt objects have a second way into being: EnvEngine also installs CvbaPrompt::Make as its
// environment's prompt maker. This descriptor serves the path by class name or CLSID, where the
// map's template maker is used, so a change in how prompts are constructed has to hold for both.
const vx::CoClassDesc kvbaPromptClass{EnvClsid(0x10), u"vbaPrompt", kvbaPromptImpl, &kVexloEnvLib, u"VexloEnv.vbaPrompt.1", u"VexloEnv.vbaPrompt", 0, u"vbaPrompt Class"};
constexpr vx::CoClassInterface kvbaPromptFontImpl[] = {{&CvbaPromptFont::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
// The next class in the map, vbaPromptImage, has 0x15: 0x13 and 0x14 belong to vbaCell and
// vbaColumn, and no class here uses 0x12. Check the map's number column before choosing a number
// for a new class, because FindEnvClass and GetClassObject settle on the first row whose CLSID
// matches.
const vx::CoClassDesc kvbaPromptFontClass{EnvClsid(0x11), u"vbaPromptFont", kvbaPromptFontImpl, &kVexloEnvLib, u"VexloEnv.vbaPromptFont.1", u"VexloEnv.vbaPromptFont", 0, u"vbaPromptFont Class"};
constexpr vx::CoClassInterface kvbaPromptImageImpl[] = {{&CvbaPromptImage::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaPromptImageClass{EnvClsid(0x15), u"vbaPromptImage", kvbaPromptImageImpl, &kVexloEnvLib, u"VexloEnv.vbaPromptImage.1", u"VexloEnv.vbaPromptImage", 0, u"vbaPromptImage Class"};
constexpr vx::CoClassInterface kvbaPromptLabelImpl[] = {{&CvbaPromptLabel::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaPromptLabelClass{EnvClsid(0x16), u"vbaPromptLabel", kvbaPromptLabelImpl, &kVexloEnvLib, u"VexloEnv.vbaPromptLabel.1", u"VexloEnv.vbaPromptLabel", 0, u"vbaPromptLabel Class"};
constexpr vx::CoClassInterface kvbaPromptListImpl[] = {{&CvbaPromptList::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaPromptListClass{EnvClsid(0x17), u"vbaPromptList", kvbaPromptListImpl, &kVexloEnvLib, u"VexloEnv.vbaPromptList.1", u"VexloEnv.vbaPromptList", 0, u"vbaPromptList Class"};
constexpr vx::CoClassInterface kSearchListImpl[] = {{&CvbaSearchList::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kSearchListClass{EnvClsid(0x18), u"SearchList", kSearchListImpl, &kVexloEnvLib, u"VexloEnv.SearchList.1", u"VexloEnv.SearchList", TYPEFLAG_FCANCREATE, u"SearchList Class"};
constexpr vx::CoClassInterface kvbaServerImpl[] = {{&CvbaServer::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaServerClass{EnvClsid(0x19), u"vbaServer", kvbaServerImpl, &kVexloEnvLib, u"VexloEnv.vbaServer.1", u"VexloEnv.vbaServer", 0, u"vbaServer Class"};
constexpr vx::CoClassInterface kvbaSIPImpl[] = {{&CvbaSIP::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaSIPClass{EnvClsid(0x1A), u"vbaSIP", kvbaSIPImpl, &kVexloEnvLib, u"VexloEnv.vbaSIP.1", u"VexloEnv.vbaSIP", 0, u"vbaSIP Class"};
constexpr vx::CoClassInterface kvbaSMImpl[] = {{&CvbaSM::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaSMClass{EnvClsid(0x1B), u"vbaSM", kvbaSMImpl, &kVexloEnvLib, u"VexloEnv.vbaSM.1", u"VexloEnv.vbaSM", TYPEFLAG_FCANCREATE, u"vbaSM Class"};
constexpr vx::CoClassInterface kSocketImpl[] = {{&CvbaSocket::kDispInterface, IMPLTYPEFLAG_FDEFAULT}, {&CvbaSocket::kEventInterface, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
// The event interface must keep FSOURCE. Without it the type library would say that Socket
// implements the event methods, and a client hooking up events through the default source would
// find none to connect to.
const vx::CoClassDesc kSocketClass{EnvClsid(0x1C), u"Socket", kSocketImpl, &kVexloEnvLib, u"VexloEnv.Socket.1", u"VexloEnv.Socket", TYPEFLAG_FCANCREATE, u"Socket Class"};
constexpr vx::CoClassInterface kvbaSPImpl[] = {{&CvbaSP::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaSPClass{EnvClsid(0x1D), u"vbaSP", kvbaSPImpl, &kVexloEnvLib, u"VexloEnv.vbaSP.1", u"VexloEnv.vbaSP", 0, u"vbaSP Class"};
constexpr vx::CoClassInterface kStoredParamImpl[] = {{&CvbaStoredParam::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kStoredParamClass{EnvClsid(0x1E), u"StoredParam", kStoredParamImpl, &kVexloEnvLib, u"VexloEnv.StoredParam.1", u"VexloEnv.StoredParam", 0, u"StoredParam Class"};
constexpr vx::CoClassInterface kStoredProcImpl[] = {{&CvbaStoredProc::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kStoredProcClass{EnvClsid(0x1F), u"StoredProc", kStoredProcImpl, &kVexloEnvLib, u"VexloEnv.StoredProc.1", u"VexloEnv.StoredProc", TYPEFLAG_FCANCREATE, u"StoredProc Class"};
constexpr vx::CoClassInterface kvbaSystemImpl[] = {{&CvbaSystem::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaSystemClass{EnvClsid(0x20), u"vbaSystem", kvbaSystemImpl, &kVexloEnvLib, u"VexloEnv.vbaSystem.1", u"VexloEnv.vbaSystem", 0, u"vbaSystem Class"};
constexpr vx::CoClassInterface kvbaSystemEventsImpl[] = {{&CvbaSystemEvents::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaSystemEventsClass{EnvClsid(0x21), u"vbaSystemEvents", kvbaSystemEventsImpl, &kVexloEnvLib, u"VexloEnv.vbaSystemEvents.1", u"VexloEnv.vbaSystemEvents", TYPEFLAG_FCANCREATE, u"vbaSystemEvents Class"};
constexpr vx::CoClassInterface kvbaTMImpl[] = {{&CvbaTM::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaTMClass{EnvClsid(0x22), u"vbaTM", kvbaTMImpl, &kVexloEnvLib, u"VexloEnv.vbaTM.1", u"VexloEnv.vbaTM", 0, u"vbaTM Class"};
constexpr vx::CoClassInterface kvbaUIImpl[] = {{&CvbaUI::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaUIClass{EnvClsid(0x23), u"vbaUI", kvbaUIImpl, &kVexloEnvLib, u"VexloEnv.vbaUI.1", u"VexloEnv.vbaUI", 0, u"vbaUI Class"};
constexpr vx::CoClassInterface kJDEProcOptImpl[] = {{&CvbaJDEProcOpt::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
// The description says vbaProcOpt while the name says JDEProcOpt. RegisterClass builds the ProgID
// text from the name, giving "JDEProcOpt Class", and writes this description to the CLSID key,
// giving "vbaProcOpt Class". Deriving one from the other would change a registered value.
const vx::CoClassDesc kJDEProcOptClass{EnvClsid(0x27), u"JDEProcOpt", kJDEProcOptImpl, &kVexloEnvLib, u"VexloEnv.JDEProcOpt.1", u"VexloEnv.JDEProcOpt", TYPEFLAG_FCANCREATE, u"vbaProcOpt Class"};
constexpr vx::CoClassInterface kWEBImpl[] = {{&CvbaWEB::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kWEBClass{EnvClsid(0x24), u"WEB", kWEBImpl, &kVexloEnvLib, u"VexloEnv.WEB.1", u"VexloEnv.WEB", TYPEFLAG_FCANCREATE, u"WEB Class"};
constexpr vx::CoClassInterface kvbaSmtpImpl[] = {{&CvbaSmtp::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kvbaSmtpClass{EnvClsid(0x26), u"vbaSmtp", kvbaSmtpImpl, &kVexloEnvLib, u"VexloEnv.vbaSmtp.1", u"VexloEnv.vbaSmtp", 0, u"vbaSmtp Class"};

constexpr vx::CoClassInterface kIoMcImpl[] = {
    {&ioMC::kDispInterface, IMPLTYPEFLAG_FDEFAULT},
    {&kIioMCEventsInterface, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};

// In object-map order.
const vx::CoClassDesc* const kCoClasses[] = {
    &kvbaAppClass,
    &kvbaBaseClass,
    &kvbaCellClass,
    &kChartClass,
    &kvbaColumnClass,
    &kDataRecordClass,
    &kvbaDBClass,
    &kvbaDeviceClass,
    &kDeviceObjectClass,
    &kEmbeddedProcClass,
    &kEmbeddedParamClass,
    &kvbaERPClass,
    &kvbaErrClass,
    &kvbaFieldEventsClass,
    &kvbaFormEventsClass,
    &kvbaMenuStripClass,
    &kvbaPrinterClass,
    &kvbaPromptClass,
    &kvbaPromptFontClass,
    &kvbaPromptImageClass,
    &kvbaPromptLabelClass,
    &kvbaPromptListClass,
    &kSearchListClass,
    &kvbaServerClass,
    &kvbaSIPClass,
    &kvbaSMClass,
    &kSocketClass,
    &kvbaSPClass,
    &kStoredParamClass,
    &kStoredProcClass,
    &kvbaSystemClass,
    &kvbaSystemEventsClass,
    &kvbaTMClass,
    &kvbaUIClass,
    &kJDEProcOptClass,
    &kWEBClass,
    &kvbaSmtpClass,
    &kIoMcCoClass,
};

// Enumerations by the names scripts see; the longer lists of constants are in
// EnvEnumValues.h. enDynArray is published without constants.
constexpr vx::EnumMember kDISPLAY_MODEValues[] = {{u"TEXT_MODE", 0}, {u"GUI_MODE", 1}};
// Each descriptor pairs a name and a GUID with its member list. The last digits of the GUID count
// in hexadecimal and match the place in kEnums: this is 01, and QueryType is 2A, the forty-second.
// A new enumeration goes at the end with the next number, so that the existing identities stay
// put.
const vx::EnumDesc kDISPLAY_MODEEnum{"5E2A7C31-0500-4D43-006D-200000000001"_guid, u"DISPLAY_MODE", kDISPLAY_MODEValues};
constexpr vx::EnumMember kenFieldTypeValues[] = {{u"vxForm", 0}, {u"vxTextBox", 1}, {u"vxOptions", 2}, {u"vxListBox", 3}, {u"vxListView", 4}, {u"vxComboBox", 5}, {u"vxImage", 6}, {u"vxCheckBox", 7}, {u"vxButton", 9}, {u"vxLabel", 10}, {u"vxSignature", 11}, {u"vxFrame", 12}, {u"vxHostScreen", 16}, {u"vxVocollectTask", 17}, {u"vxImageList", 19}, {u"vxDesktop", 20}, {u"vxButtonList", 21}};
// The numbers have gaps: 8, 13 to 15 and 18 have no name. Keep the explicit values and do not
// close the gaps, since scripts may hold the numbers. A lookup by index would be off from vxButton
// on, which sits at index 8 with value 9.
const vx::EnumDesc kenFieldTypeEnum{"5E2A7C31-0500-4D43-006D-200000000002"_guid, u"enFieldType", kenFieldTypeValues};
constexpr vx::EnumMember kenAlignValues[] = {{u"AlignLeft", 0}, {u"AlignCenter", 1}, {u"AlignRight", 2}, {u"AlignVertical", 4}};
const vx::EnumDesc kenAlignEnum{"5E2A7C31-0500-4D43-006D-200000000003"_guid, u"enAlign", kenAlignValues};
constexpr vx::EnumMember kenBorderStylesValues[] = {{u"DisplayDefault", 0}, {u"DisplayStandard", 1}, {u"DisplayActiveBorder", 2}, {u"DisplayNoBorder", 3}, {u"DisplayVisibleOnFocus", 4}, {u"DisplayTransparent", 5}};
const vx::EnumDesc kenBorderStylesEnum{"5E2A7C31-0500-4D43-006D-200000000004"_guid, u"enBorderStyles", kenBorderStylesValues};
constexpr vx::EnumMember kenGradientsValues[] = {{u"GradientDefault", 0}, {u"GradientNone", 1}, {u"GradientHorizontal", 2}, {u"GradientVertical", 3}, {u"GradientDiagonalRight", 4}, {u"GradientDiagonalLeft", 5}, {u"GradientVerticalSplit", 6}};
const vx::EnumDesc kenGradientsEnum{"5E2A7C31-0500-4D43-006D-200000000005"_guid, u"enGradients", kenGradientsValues};
constexpr vx::EnumMember kenSizeModesValues[] = {{u"AutosizeNone", 0}, {u"AutosizeContent", 1}, {u"AutosizeHorizontal", 2}, {u"AutosizeVertical", 3}, {u"AutosizeFill", 4}};
// Here None is 0 and there is no default entry, unlike enGradients and enScrollBars, where 0 is
// the default and None is 1. Code that treats the three alike would misread one of them.
const vx::EnumDesc kenSizeModesEnum{"5E2A7C31-0500-4D43-006D-200000000006"_guid, u"enSizeModes", kenSizeModesValues};
constexpr vx::EnumMember kenScrollBarsValues[] = {{u"ScrollDefault", 0}, {u"ScrollNone", 1}, {u"ScrollHorz", 2}, {u"ScrollVert", 4}, {u"ScrollBoth", 6}};
// Horizontal and vertical are bits, and ScrollBoth is their sum: 2 + 4 = 6. Test with a mask,
// since 6 equals neither single value.
const vx::EnumDesc kenScrollBarsEnum{"5E2A7C31-0500-4D43-006D-200000000007"_guid, u"enScrollBars", kenScrollBarsValues};
constexpr vx::EnumMember kenColAlignValues[] = {{u"TopLeft", 0}, {u"TopCenter", 1}, {u"TopRight", 2}, {u"TextLeft", 4}, {u"CenterLeft", 4}, {u"TextCenter", 5}, {u"CenterCenter", 5}, {u"TextRight", 6}, {u"CenterRight", 6}, {u"BottomLeft", 8}, {u"BottomCenter", 9}, {u"BottomRight", 10}};
// The value is a row base of 0, 4 or 8 plus a column of 0, 1 or 2: BottomRight is 8 + 2 = 10, and
// 3 and 7 name nothing. The Text names repeat the middle row's Center names, for example
// TextCenter and CenterCenter at 5, so a search by value from the front meets the Text name first.
const vx::EnumDesc kenColAlignEnum{"5E2A7C31-0500-4D43-006D-200000000008"_guid, u"enColAlign", kenColAlignValues};
const vx::EnumDesc kenColumnStyleEnum{"5E2A7C31-0500-4D43-006D-200000000009"_guid, u"enColumnStyle", vexloenv::kenColumnStyleValues};
const vx::EnumDesc kenImageAlignEnum{"5E2A7C31-0500-4D43-006D-20000000000A"_guid, u"enImageAlign", vexloenv::kenImageAlignValues};
constexpr vx::EnumMember kenKeyCodeConstantsValues[] = {{u"vbKeyLButton", 1}, {u"vbKeyRButton", 2}, {u"vbKeyCancel", 3}, {u"vbKeyMButton", 4}, {u"vbKeyBack", 8}, {u"vbKeyTab", 9}, {u"vbKeyClear", 12}, {u"vbKeyReturn", 13}, {u"vbKeyShift", 16}, {u"vbKeyControl", 17}, {u"vbKeyMenu", 18}, {u"vbKeyPause", 19}, {u"vbKeyCapital", 20}, {u"vbKeyEscape", 27}, {u"vbKeySpace", 32}, {u"vbKeyPageUp", 33}, {u"vbKeyPageDown", 34}, {u"vbKeyEnd", 35}, {u"vbKeyHome", 36}, {u"vbKeyLeft", 37}, {u"vbKeyUp", 38}, {u"vbKeyRight", 39}, {u"vbKeyDown", 40}, {u"vbKeySelect", 41}, {u"vbKeyPrint", 42}, {u"vbKeyExecute", 43}, {u"vbKeySnapshot", 44}, {u"vbKeyInsert", 45}, {u"vbKeyDelete", 46}, {u"vbKeyHelp", 47}, {u"vbKeyA", 65}, {u"vbKeyB", 66}, {u"vbKeyC", 67}, {u"vbKeyD", 68}, {u"vbKeyE", 69}, {u"vbKeyF", 70}, {u"vbKeyG", 71}, {u"vbKeyH", 72}, {u"vbKeyI", 73}, {u"vbKeyJ", 74}, {u"vbKeyK", 75}, {u"vbKeyL", 76}, {u"vbKeyM", 77}, {u"vbKeyN", 78}, {u"vbKeyO", 79}, {u"vbKeyP", 80}, {u"vbKeyQ", 81}, {u"vbKeyR", 82}, {u"vbKeyS", 83}, {u"vbKeyT", 84}, {u"vbKeyU", 85}, {u"vbKeyV", 86}, {u"vbKeyW", 87}, {u"vbKeyX", 88}, {u"vbKeyY", 89}, {u"vbKeyZ", 90}, {u"vbKey0", 48}, {u"vbKey1", 49}, {u"vbKey2", 50}, {u"vbKey3", 51}, {u"vbKey4", 52}, {u"vbKey5", 53}, {u"vbKey6", 54}, {u"vbKey7", 55}, {u"vbKey8", 56}, {u"vbKey9", 57}, {u"vbKeyNumpad0", 96}, {u"vbKeyNumpad1", 97}, {u"vbKeyNumpad2", 98}, {u"vbKeyNumpad3", 99}, {u"vbKeyNumpad4", 100}, {u"vbKeyNumpad5", 101}, {u"vbKeyNumpad6", 102}, {u"vbKeyNumpad7", 103}, {u"vbKeyNumpad8", 104}, {u"vbKeyNumpad9", 105}, {u"vbKeyMultiply", 106}, {u"vbKeyAdd", 107}, {u"vbKeySeparator", 108}, {u"vbKeySubtract", 109}, {u"vbKeyDecimal", 110}, {u"vbKeyDivide", 111}, {u"vbKeyF1", 112}, {u"vbKeyF2", 113}, {u"vbKeyF3", 114}, {u"vbKeyF4", 115}, {u"vbKeyF5", 116}, {u"vbKeyF6", 117}, {u"vbKeyF7", 118}, {u"vbKeyF8", 119}, {u"vbKeyF9", 120}, {u"vbKeyF10", 121}, {u"vbKeyF11", 122}, {u"vbKeyF12", 123}, {u"vbKeyF13", 124}, {u"vbKeyF14", 125}, {u"vbKeyF15", 126}, {u"vbKeyF16", 127}, {u"vbKeyNumlock", 144}, {u"vbKeyScrollLock", 145}};
// The values are the Windows virtual key codes. Letters and digits equal their character codes, A
// = 65 and 0 = 48, and function keys follow 111 + n, so F16 is 127. Letters are listed before
// digits, so the list is not sorted by value and a binary search on it would fail.
const vx::EnumDesc kenKeyCodeConstantsEnum{"5E2A7C31-0500-4D43-006D-20000000000B"_guid, u"enKeyCodeConstants", kenKeyCodeConstantsValues};
constexpr vx::EnumMember kenMsgBoxTypesValues[] = {{u"vbOKOnly", 0}, {u"vbOKCancel", 1}, {u"vbAbortRetryIgnore", 2}, {u"vbYesNoCancel", 3}, {u"vbYesNo", 4}, {u"vbRetryCancel", 5}, {u"vbCustom", 6}, {u"vbCritical", 16}, {u"vbQuestion", 32}, {u"vbExclamation", 48}, {u"vbInformation", 64}};
// A message box type adds one button set, 0 to 6, to one icon, a multiple of 16: vbYesNo with
// vbQuestion is 4 + 32 = 36. Masks of 0x0F and 0x70 split it again. The icon must be compared as a
// whole, because vbExclamation, 48, contains the bits of both vbCritical and vbQuestion.
const vx::EnumDesc kenMsgBoxTypesEnum{"5E2A7C31-0500-4D43-006D-20000000000C"_guid, u"enMsgBoxTypes", kenMsgBoxTypesValues};
constexpr vx::EnumMember kenMsgBoxValuesValues[] = {{u"vbOK", 1}, {u"vbCancel", 2}, {u"vbAbort", 3}, {u"vbRetry", 4}, {u"vbIgnore", 5}, {u"vbYes", 6}, {u"vbNo", 7}};
const vx::EnumDesc kenMsgBoxValuesEnum{"5E2A7C31-0500-4D43-006D-20000000000D"_guid, u"enMsgBoxValues", kenMsgBoxValuesValues};
constexpr vx::EnumMember kenMacroResultsValues[] = {{u"MacroNotFound", 0}, {u"MacroNotProcessed", 1}, {u"MacroFailed", 2}, {u"MacroQueued", 4}, {u"MacroSucceeded", 8}};
// Nonzero does not mean success: MacroNotProcessed and MacroFailed are 1 and 2. Compare with
// MacroSucceeded, 8, instead. Apart from MacroNotFound at 0, each result is a bit of its own, so a
// new one would take 16 to keep the pattern.
const vx::EnumDesc kenMacroResultsEnum{"5E2A7C31-0500-4D43-006D-20000000000E"_guid, u"enMacroResults", kenMacroResultsValues};
constexpr vx::EnumMember kenVxVKValues[] = {{u"vkExit", 0x10003}, {u"vkBackTab", 0x10008}, {u"vkTab", 0x10009}, {u"vkClear", 0x1000c}, {u"vkPageUp", 0x10021}, {u"vkPageDown", 0x10022}, {u"vkEnd", 0x10023}, {u"vkHome", 0x10024}, {u"vkLeft", 0x10025}, {u"vkUp", 0x10026}, {u"vkRight", 0x10027}, {u"vkDown", 0x10028}, {u"vkRefresh", 0x1002a}, {u"vkInsert", 0x1002d}, {u"vkDelete", 0x1002e}, {u"vkF1", 0x10070}, {u"vkF2", 0x10071}, {u"vkF3", 0x10072}, {u"vkF4", 0x10073}, {u"vkF5", 0x10074}, {u"vkF6", 0x10075}, {u"vkF7", 0x10076}, {u"vkF8", 0x10077}, {u"vkF9", 0x10078}, {u"vkF10", 0x10079}, {u"vkF11", 0x1007a}, {u"vkF12", 0x1007b}, {u"vkF13", 0x1007c}, {u"vkF14", 0x1007d}, {u"vkF15", 0x1007e}, {u"vkF16", 0x1007f}, {u"vkF17", 0x10080}, {u"vkF18", 0x10081}, {u"vkF19", 0x10082}, {u"vkF20", 0x10083}, {u"vkF21", 0x10084}, {u"vkF22", 0x10085}, {u"vkF23", 0x10086}, {u"vkF24", 0x10087}};
// The codes are 0x10000 plus a Windows key code, which keeps them apart from enKeyCodeConstants:
// vkF1 is 0x10000 + 0x70, while vbKeyF1 is 112, plain 0x70. Dropping the high part does not give
// the like-named key in each case: vkBackTab leaves 8, the code of vbKeyBack, and vkRefresh leaves
// 42, the code of vbKeyPrint. The list runs to F24, past F16 where enKeyCodeConstants ends.
const vx::EnumDesc kenVxVKEnum{"5E2A7C31-0500-4D43-006D-20000000000F"_guid, u"enVxVK", kenVxVKValues};
constexpr vx::EnumMember kenChartTypeValues[] = {{u"chtTypePlot", 1}, {u"chtTypeBar", 2}, {u"chtTypePie", 3}, {u"chtTypeStackingBar", 4}, {u"chtTypeArea", 5}, {u"chtTypeHiLo", 6}, {u"chtTypeHiLoOpenClose", 7}, {u"chtTypeCandle", 8}, {u"chtTypePolar", 9}, {u"chtTypeRadar", 10}, {u"chtTypeFilledRadar", 11}, {u"chtTypeBubble", 12}, {u"chtTypeSurface", 100}};
// chtTypeSurface jumps to 100 after 12, so a range check of 1 to 13 would refuse it, and an array
// indexed by type would need a special case. 0 names no chart type.
const vx::EnumDesc kenChartTypeEnum{"5E2A7C31-0500-4D43-006D-200000000010"_guid, u"enChartType", kenChartTypeValues};
constexpr vx::EnumMember kenKeyBoardModeValues[] = {{u"kbNone", 0}, {u"kbSIP", 1}, {u"kbFullAlpha", 2}, {u"kbFullAlphaNum", 3}, {u"kbAlpha", 4}, {u"kbAlphaNum", 5}, {u"kbNumeric", 6}, {u"kbCustom1", 7}, {u"kbCustom2", 8}, {u"kbCustom3", 9}, {u"kbCustom4", 10}, {u"kbHide", 11}};
const vx::EnumDesc kenKeyBoardModeEnum{"5E2A7C31-0500-4D43-006D-200000000011"_guid, u"enKeyBoardMode", kenKeyBoardModeValues};
constexpr vx::EnumMember kenErrorCategoryValues[] = {{u"catError", 0}, {u"catWarning", 1}, {u"catInfo", 2}, {u"catSystem", 3}, {u"catTrace", 5}};
const vx::EnumDesc kenErrorCategoryEnum{"5E2A7C31-0500-4D43-006D-200000000012"_guid, u"enErrorCategory", kenErrorCategoryValues};
const vx::EnumDesc kenDynArrayEnum{"5E2A7C31-0500-4D43-006D-200000000013"_guid, u"enDynArray", {}};
constexpr vx::EnumMember kenCameraOptionsValues[] = {{u"ImageBrightness", 1}, {u"ImageContrast", 2}, {u"ImageFlash", 3}};
const vx::EnumDesc kenCameraOptionsEnum{"5E2A7C31-0500-4D43-006D-200000000014"_guid, u"enCameraOptions", kenCameraOptionsValues};
constexpr vx::EnumMember kenStopBitsValues[] = {{u"OneStopBit", 1}, {u"TwoStopBits", 2}, {u"One5StopBits", 3}};
// These numbers differ from the Win32 serial codes, where one stop bit is 0, one and a half is 1
// and two is 2. Here 1 means one and 3 means one and a half, so a value has to be mapped, not
// copied, before it goes into a DCB.
const vx::EnumDesc kenStopBitsEnum{"5E2A7C31-0500-4D43-006D-200000000015"_guid, u"enStopBits", kenStopBitsValues};
constexpr vx::EnumMember kenParityValues[] = {{u"EvenParity", 1}, {u"MarkParity", 2}, {u"NoParity", 3}, {u"OddParity", 4}, {u"SpaceParity", 5}};
// Parity too is numbered unlike Win32, which has none 0, odd 1, even 2, mark 3 and space 4. Passed
// through unmapped, NoParity, 3, would become mark parity and OddParity, 4, space parity.
const vx::EnumDesc kenParityEnum{"5E2A7C31-0500-4D43-006D-200000000016"_guid, u"enParity", kenParityValues};
constexpr vx::EnumMember kenFlowControlValues[] = {{u"None", 0}, {u"CTS", 1}, {u"DTS", 2}, {u"DTR", 4}, {u"RTS", 8}, {u"XonXoff", 16}};
// Each nonzero entry is a bit, so they can be combined: DTR with RTS is 4 + 8 = 12. DTS and DTR
// are separate entries, 2 and 4, despite the similar names. None is 0 and has no bit to mask for,
// so compare it directly.
const vx::EnumDesc kenFlowControlEnum{"5E2A7C31-0500-4D43-006D-200000000017"_guid, u"enFlowControl", kenFlowControlValues};
constexpr vx::EnumMember kenDevicePlatformValues[] = {{u"Device_None", 0}, {u"Device_WinCE", 1}, {u"Device_Desktop", 2}, {u"Device_Android", 3}, {u"Device_iOS", 4}, {u"Device_Vocollect", 5}, {u"Device_TN", 6}, {u"Device_SOA", 7}};
const vx::EnumDesc kenDevicePlatformEnum{"5E2A7C31-0500-4D43-006D-200000000018"_guid, u"enDevicePlatform", kenDevicePlatformValues};
constexpr vx::EnumMember kenDeviceShowValues[] = {{u"Device_SHOWMINIMIZED", 2}, {u"Device_SHOWMAXIMIZED", 3}, {u"Device_SHOW", 5}};
// The numbers are those of the Win32 constants SW_SHOWMINIMIZED 2, SW_SHOWMAXIMIZED 3 and SW_SHOW
// 5. The gap at 4 belongs to that scheme, so do not renumber.
const vx::EnumDesc kenDeviceShowEnum{"5E2A7C31-0500-4D43-006D-200000000019"_guid, u"enDeviceShow", kenDeviceShowValues};
const vx::EnumDesc kenLogModeEnum{"5E2A7C31-0500-4D43-006D-20000000001A"_guid, u"enLogMode", vexloenv::kenLogModeValues};
constexpr vx::EnumMember kenPrintOrientationValues[] = {{u"PrintHorizontal", 1}, {u"PrintVertical", 2}};
const vx::EnumDesc kenPrintOrientationEnum{"5E2A7C31-0500-4D43-006D-20000000001B"_guid, u"enPrintOrientation", kenPrintOrientationValues};
constexpr vx::EnumMember kenPrintQualityValues[] = {{u"DraftQuality", 1}, {u"LowQuality", 2}, {u"MediumQuality", 3}, {u"HighQuality", 4}};
const vx::EnumDesc kenPrintQualityEnum{"5E2A7C31-0500-4D43-006D-20000000001C"_guid, u"enPrintQuality", kenPrintQualityValues};
constexpr vx::EnumMember kenSIPModeValues[] = {{u"enSIP_NATIVE", 1}, {u"enSIP_CHINESE", 1}, {u"enSIP_HANGUL", 1}, {u"enSIP_JAPANESE", 1}, {u"enSIP_KATAKANA", 2}, {u"enSIP_LANGUAGE", 3}, {u"enSIP_FULLSHAPE", 8}, {u"enSIP_ROMAN", 16}, {u"enSIP_CHARCODE", 32}};
// The values match the Win32 IME_CMODE_ flags. Four names share 1, and enSIP_LANGUAGE, 3, is the
// mask over enSIP_NATIVE and enSIP_KATAKANA (1 + 2). Native input in full shape is 1 + 8 = 9. The
// name cannot be recovered from a value of 1: native, Chinese, Hangul and Japanese look the same.
const vx::EnumDesc kenSIPModeEnum{"5E2A7C31-0500-4D43-006D-20000000001D"_guid, u"enSIPMode", kenSIPModeValues};
const vx::EnumDesc kenCommandKeysEnum{"5E2A7C31-0500-4D43-006D-20000000001E"_guid, u"enCommandKeys", vexloenv::kenCommandKeysValues};
const vx::EnumDesc kenScreenAttributesEnum{"5E2A7C31-0500-4D43-006D-20000000001F"_guid, u"enScreenAttributes", vexloenv::kenScreenAttributesValues};
const vx::EnumDesc kenScreenColorsEnum{"5E2A7C31-0500-4D43-006D-200000000020"_guid, u"enScreenColors", vexloenv::kenScreenColorsValues};
constexpr vx::EnumMember kenWinsockProtocolsValues[] = {{u"sckTCPProtocol", 0}, {u"sckUDPProtocol", 1}};
const vx::EnumDesc kenWinsockProtocolsEnum{"5E2A7C31-0500-4D43-006D-200000000021"_guid, u"enWinsockProtocols", kenWinsockProtocolsValues};
constexpr vx::EnumMember kenWinsockStatesValues[] = {{u"sckClosed", 0}, {u"sckOpen", 1}, {u"sckListening", 2}, {u"sckConnectionPending", 3}, {u"sckResolvingHost", 4}, {u"sckHostResolved", 5}, {u"sckConnecting", 6}, {u"sckConnected", 7}, {u"sckClosing", 8}, {u"sckError", 9}};
// Compare for a given state, not with greater-than: after sckConnected at 7 come sckClosing and
// sckError, so a test for "at least connected" would include a failed socket.
const vx::EnumDesc kenWinsockStatesEnum{"5E2A7C31-0500-4D43-006D-200000000022"_guid, u"enWinsockStates", kenWinsockStatesValues};
constexpr vx::EnumMember kenWinsockErrorsValues[] = {{u"sckInvalidPropertyValue", 380}, {u"sckGetNotSupported", 394}, {u"sckSetNotSupported", 383}, {u"sckOutOfMemory", 7}, {u"sckBadState", 40006}, {u"sckInvalidArg", 40014}, {u"sckSuccess", 40017}, {u"sckUnsupported", 40018}, {u"sckInvalidOp", 40020}, {u"sckOutOfRange", 40021}, {u"sckWrongProtocol", 40026}, {u"sckOpCanceled", 10004}, {u"sckInvalidArgument", 10014}, {u"sckWouldBlock", 10035}, {u"sckInProgress", 10036}, {u"sckAlreadyComplete", 10037}, {u"sckNotSocket", 10038}, {u"sckMsgTooBig", 10040}, {u"sckPortNotSupported", 10043}, {u"sckAddressInUse", 10048}, {u"sckAddressNotAvailable", 10049}, {u"sckNetworkSubsystemFailed", 10050}, {u"sckNetworkUnreachable", 10051}, {u"sckNetReset", 10052}, {u"sckConnectAborted", 10053}, {u"sckConnectionReset", 10054}, {u"sckNoBufferSpace", 10055}, {u"sckAlreadyConnected", 10056}, {u"sckNotConnected", 10057}, {u"sckSocketShutdown", 10058}, {u"sckTimedout", 10060}, {u"sckConnectionRefused", 10061}, {u"sckNotInitialized", 10093}, {u"sckHostNotFound", 11001}, {u"sckHostNotFoundTryAgain", 11002}, {u"sckNonRecoverableError", 11003}, {u"sckNoData", 11004}};
// Three families share the list. The codes from 10004 to 11004 are Winsock's, such as 10035 for
// would-block; those from 40006 up and the small ones follow Visual Basic's numbering. Watch the
// near-twins sckInvalidArg, 40014, and sckInvalidArgument, 10014. sckSuccess is 40017, so zero is
// not this list's success value, and the entries are not in numeric order.
const vx::EnumDesc kenWinsockErrorsEnum{"5E2A7C31-0500-4D43-006D-200000000023"_guid, u"enWinsockErrors", kenWinsockErrorsValues};
const vx::EnumDesc kenDirectionsEnum{"5E2A7C31-0500-4D43-006D-200000000024"_guid, u"enDirections", vexloenv::kenDirectionsValues};
const vx::EnumDesc kenDataTypesEnum{"5E2A7C31-0500-4D43-006D-200000000025"_guid, u"enDataTypes", vexloenv::kenDataTypesValues};
const vx::EnumDesc kenCommandTypesEnum{"5E2A7C31-0500-4D43-006D-200000000026"_guid, u"enCommandTypes", vexloenv::kenCommandTypesValues};
const vx::EnumDesc kenDCPropsEnum{"5E2A7C31-0500-4D43-006D-200000000027"_guid, u"enDCProps", vexloenv::kenDCPropsValues};
const vx::EnumDesc kenSysTablesEnum{"5E2A7C31-0500-4D43-006D-200000000028"_guid, u"enSysTables", vexloenv::kenSysTablesValues};
const vx::EnumDesc kenItemStatusEnum{"5E2A7C31-0500-4D43-006D-200000000029"_guid, u"enItemStatus", vexloenv::kenItemStatusValues};
constexpr vx::EnumMember kQueryTypeValues[] = {{u"HTTP_GET", 0}, {u"HTTP_PUT", 1}, {u"HTTP_POST", 2}};
const vx::EnumDesc kQueryTypeEnum{"5E2A7C31-0500-4D43-006D-20000000002A"_guid, u"QueryType", kQueryTypeValues};
const vx::EnumDesc kWAIT_COMMANDEnum{"5E2A7C31-0500-4D43-006D-20000000002B"_guid, u"WAIT_COMMAND", vexloenv::kWAIT_COMMANDValues};
const vx::EnumDesc kCONTROL_PROPERTYEnum{"5E2A7C31-0500-4D43-006D-20000000002C"_guid, u"CONTROL_PROPERTY", vexloenv::kCONTROL_PROPERTYValues};
const vx::EnumDesc kCONTROL_PROPTYPEEnum{"5E2A7C31-0500-4D43-006D-20000000002D"_guid, u"CONTROL_PROPTYPE", vexloenv::kCONTROL_PROPTYPEValues};
// The THEME_ names begin here. Several cover the same ground as an en enumeration, such as
// THEME_BORDERSTYLES beside enBorderStyles, yet each has its own GUID and its own constant list.
// Do not assume that a number from one means the same in the other; check both lists.
const vx::EnumDesc kTHEME_FILLMODESEnum{"5E2A7C31-0500-4D43-006D-20000000002E"_guid, u"THEME_FILLMODES", vexloenv::kTHEME_FILLMODESValues};
const vx::EnumDesc kTHEME_IMAGEALIGNMENTEnum{"5E2A7C31-0500-4D43-006D-20000000002F"_guid, u"THEME_IMAGEALIGNMENT", vexloenv::kTHEME_IMAGEALIGNMENTValues};
const vx::EnumDesc kTHEME_AUTOSIZEMODESEnum{"5E2A7C31-0500-4D43-006D-200000000030"_guid, u"THEME_AUTOSIZEMODES", vexloenv::kTHEME_AUTOSIZEMODESValues};
const vx::EnumDesc kTHEME_BORDERSTYLESEnum{"5E2A7C31-0500-4D43-006D-200000000031"_guid, u"THEME_BORDERSTYLES", vexloenv::kTHEME_BORDERSTYLESValues};
const vx::EnumDesc kTHEME_BUTTONMODESEnum{"5E2A7C31-0500-4D43-006D-200000000032"_guid, u"THEME_BUTTONMODES", vexloenv::kTHEME_BUTTONMODESValues};
const vx::EnumDesc kTHEME_LISTSTYLEEnum{"5E2A7C31-0500-4D43-006D-200000000033"_guid, u"THEME_LISTSTYLE", vexloenv::kTHEME_LISTSTYLEValues};
const vx::EnumDesc kTHEME_MENUADDITEMEnum{"5E2A7C31-0500-4D43-006D-200000000034"_guid, u"THEME_MENUADDITEM", vexloenv::kTHEME_MENUADDITEMValues};
const vx::EnumDesc kTHEME_MENUHDREnum{"5E2A7C31-0500-4D43-006D-200000000035"_guid, u"THEME_MENUHDR", vexloenv::kTHEME_MENUHDRValues};
const vx::EnumDesc kTHEME_SCROLLBAROPTIONSEnum{"5E2A7C31-0500-4D43-006D-200000000036"_guid, u"THEME_SCROLLBAROPTIONS", vexloenv::kTHEME_SCROLLBAROPTIONSValues};
const vx::EnumDesc kTHEME_FONTSTYLESEnum{"5E2A7C31-0500-4D43-006D-200000000037"_guid, u"THEME_FONTSTYLES", vexloenv::kTHEME_FONTSTYLESValues};
const vx::EnumDesc kTHEME_FONTREQUESTSEnum{"5E2A7C31-0500-4D43-006D-200000000038"_guid, u"THEME_FONTREQUESTS", vexloenv::kTHEME_FONTREQUESTSValues};
const vx::EnumDesc kTHEME_ANCHORSEnum{"5E2A7C31-0500-4D43-006D-200000000039"_guid, u"THEME_ANCHORS", vexloenv::kTHEME_ANCHORSValues};
const vx::EnumDesc kTHEME_BOOLEnum{"5E2A7C31-0500-4D43-006D-20000000003A"_guid, u"THEME_BOOL", vexloenv::kTHEME_BOOLValues};
const vx::EnumDesc kTHEME_FRAMESTYLEEnum{"5E2A7C31-0500-4D43-006D-20000000003B"_guid, u"THEME_FRAMESTYLE", vexloenv::kTHEME_FRAMESTYLEValues};
const vx::EnumDesc kTHEME_LISTMODEEnum{"5E2A7C31-0500-4D43-006D-20000000003C"_guid, u"THEME_LISTMODE", vexloenv::kTHEME_LISTMODEValues};
const vx::EnumDesc kTHEME_ICONMODEEnum{"5E2A7C31-0500-4D43-006D-20000000003D"_guid, u"THEME_ICONMODE", vexloenv::kTHEME_ICONMODEValues};
const vx::EnumDesc kTHEME_SIZEMODEEnum{"5E2A7C31-0500-4D43-006D-20000000003E"_guid, u"THEME_SIZEMODE", vexloenv::kTHEME_SIZEMODEValues};
const vx::EnumDesc kTHEME_COLUMNSTYLEEnum{"5E2A7C31-0500-4D43-006D-20000000003F"_guid, u"THEME_COLUMNSTYLE", vexloenv::kTHEME_COLUMNSTYLEValues};
const vx::EnumDesc kTHEME_ALIGNEnum{"5E2A7C31-0500-4D43-006D-200000000040"_guid, u"THEME_ALIGN", vexloenv::kTHEME_ALIGNValues};
const vx::EnumDesc kTHEME_KEYBOARDEnum{"5E2A7C31-0500-4D43-006D-200000000041"_guid, u"THEME_KEYBOARD", vexloenv::kTHEME_KEYBOARDValues};

// An enumeration becomes part of the library through this list; a descriptor that is defined but
// not entered here is not published. Keep the order in step with the GUID numbers, 01 to 41 in
// hexadecimal, which makes 65 entries.
const vx::EnumDesc* const kEnums[] = {
    &kDISPLAY_MODEEnum,
    &kenFieldTypeEnum,
    &kenAlignEnum,
    &kenBorderStylesEnum,
    &kenGradientsEnum,
    &kenSizeModesEnum,
    &kenScrollBarsEnum,
    &kenColAlignEnum,
    &kenColumnStyleEnum,
    &kenImageAlignEnum,
    &kenKeyCodeConstantsEnum,
    &kenMsgBoxTypesEnum,
    &kenMsgBoxValuesEnum,
    &kenMacroResultsEnum,
    &kenVxVKEnum,
    &kenChartTypeEnum,
    &kenKeyBoardModeEnum,
    &kenErrorCategoryEnum,
    &kenDynArrayEnum,
    &kenCameraOptionsEnum,
    &kenStopBitsEnum,
    &kenParityEnum,
    &kenFlowControlEnum,
    &kenDevicePlatformEnum,
    &kenDeviceShowEnum,
    &kenLogModeEnum,
    &kenPrintOrientationEnum,
    &kenPrintQualityEnum,
    &kenSIPModeEnum,
    &kenCommandKeysEnum,
    &kenScreenAttributesEnum,
    &kenScreenColorsEnum,
    &kenWinsockProtocolsEnum,
    &kenWinsockStatesEnum,
    &kenWinsockErrorsEnum,
    &kenDirectionsEnum,
    &kenDataTypesEnum,
    &kenCommandTypesEnum,
    &kenDCPropsEnum,
    &kenSysTablesEnum,
    &kenItemStatusEnum,
    &kQueryTypeEnum,
    &kWAIT_COMMANDEnum,
    &kCONTROL_PROPERTYEnum,
    &kCONTROL_PROPTYPEEnum,
    &kTHEME_FILLMODESEnum,
    &kTHEME_IMAGEALIGNMENTEnum,
    &kTHEME_AUTOSIZEMODESEnum,
    &kTHEME_BORDERSTYLESEnum,
    &kTHEME_BUTTONMODESEnum,
    &kTHEME_LISTSTYLEEnum,
    &kTHEME_MENUADDITEMEnum,
    &kTHEME_MENUHDREnum,
    &kTHEME_SCROLLBAROPTIONSEnum,
    &kTHEME_FONTSTYLESEnum,
    &kTHEME_FONTREQUESTSEnum,
    &kTHEME_ANCHORSEnum,
    &kTHEME_BOOLEnum,
    &kTHEME_FRAMESTYLEEnum,
    &kTHEME_LISTMODEEnum,
    &kTHEME_ICONMODEEnum,
    &kTHEME_SIZEMODEEnum,
    &kTHEME_COLUMNSTYLEEnum,
    &kTHEME_ALIGNEnum,
    &kTHEME_KEYBOARDEnum,
};

// The object map: class, NN, registration script, script name, made at start, maker.
const EnvClass kEnvClasses[] = {
    {&kvbaAppClass, 0x02, 210, u"-App.", true, &vx::CreateAggregatableInstance<CvbaApp>},
    {&kvbaBaseClass, 0x03, 211, u"", true, &vx::CreateAggregatableInstance<CvbaBase>},
    {&kvbaCellClass, 0x13, 231, nullptr, false, &vx::CreateAggregatableInstance<CvbaCell>},
    {&kChartClass, 0x04, 212, u"=", true, &vx::CreateAggregatableInstance<CvbaChart>},
    {&kvbaColumnClass, 0x14, 232, nullptr, false, &vx::CreateAggregatableInstance<CvbaColumn>},
    {&kDataRecordClass, 0x05, 213, u"~", true, &vx::CreateAggregatableInstance<CvbaDataRecord>},
    {&kvbaDBClass, 0x06, 214, u"-DB.", true, &vx::CreateAggregatableInstance<CvbaDB>},
    {&kvbaDeviceClass, 0x07, 215, u"-Device.", true, &vx::CreateAggregatableInstance<CvbaDevice>},
    {&kDeviceObjectClass, 0x08, 216, u"~", true, &vx::CreateAggregatableInstance<CvbaDeviceObject>},
    {&kEmbeddedProcClass, 0x0A, 217, u"=", true, &vx::CreateAggregatableInstance<CvbaEmbedProc>},
    {&kEmbeddedParamClass, 0x09, 218, nullptr, false, &vx::CreateAggregatableInstance<CvbaEmbedParam>},
    {&kvbaERPClass, 0x0B, 219, u"-ERP.", true, &vx::CreateAggregatableInstance<CvbaERP>},
    {&kvbaErrClass, 0x0C, 220, u"-SysErr.", true, &vx::CreateAggregatableInstance<CvbaErr>},
    {&kvbaFieldEventsClass, 0x0D, 221, nullptr, true, &vx::CreateAggregatableInstance<CvbaFieldEvents>},
    {&kvbaFormEventsClass, 0x0E, 222, nullptr, true, &vx::CreateAggregatableInstance<CvbaFormEvents>},
    {&kvbaMenuStripClass, 0x25, 223, u"-MenuStrip.", true, &vx::CreateAggregatableInstance<CvbaMenuStrip>},
    {&kvbaPrinterClass, 0x0F, 224, u"-Printer.", true, &vx::CreateAggregatableInstance<CvbaPrinter>},
    {&kvbaPromptClass, 0x10, 225, nullptr, true, &vx::CreateAggregatableInstance<CvbaPrompt>},
    {&kvbaPromptFontClass, 0x11, 229, nullptr, false, &vx::CreateAggregatableInstance<CvbaPromptFont>},
    {&kvbaPromptImageClass, 0x15, 228, nullptr, false, &vx::CreateAggregatableInstance<CvbaPromptImage>},
    {&kvbaPromptLabelClass, 0x16, 226, nullptr, false, &vx::CreateAggregatableInstance<CvbaPromptLabel>},
    {&kvbaPromptListClass, 0x17, 227, nullptr, false, &vx::CreateAggregatableInstance<CvbaPromptList>},
    {&kSearchListClass, 0x18, 233, u"~", true, &vx::CreateAggregatableInstance<CvbaSearchList>},
    {&kvbaServerClass, 0x19, 234, u"-Server.", true, &vx::CreateAggregatableInstance<CvbaServer>},
    {&kvbaSIPClass, 0x1A, 235, u"-SIP.", true, &vx::CreateAggregatableInstance<CvbaSIP>},
    {&kvbaSMClass, 0x1B, 236, u"-SM.", true, &vx::CreateAggregatableInstance<CvbaSM>},
    {&kSocketClass, 0x1C, 237, u"~", true, &vx::CreateAggregatableInstance<CvbaSocket>},
    {&kvbaSPClass, 0x1D, 238, u"-SP.", true, &vx::CreateAggregatableInstance<CvbaSP>},
    {&kStoredParamClass, 0x1E, 240, nullptr, false, &vx::CreateAggregatableInstance<CvbaStoredParam>},
    {&kStoredProcClass, 0x1F, 239, u"=", true, &vx::CreateAggregatableInstance<CvbaStoredProc>},
    {&kvbaSystemClass, 0x20, 241, u"-SYS.", true, &vx::CreateAggregatableInstance<CvbaSystem>},
    {&kvbaSystemEventsClass, 0x21, 242, nullptr, true, &vx::CreateAggregatableInstance<CvbaSystemEvents>},
    {&kvbaTMClass, 0x22, 243, u"-TM.", true, &vx::CreateAggregatableInstance<CvbaTM>},
    {&kvbaUIClass, 0x23, 244, u"-Screen.", true, &vx::CreateAggregatableInstance<CvbaUI>},
    {&kJDEProcOptClass, 0x27, 247, u"*", true, &vx::CreateAggregatableInstance<CvbaJDEProcOpt>},
    {&kWEBClass, 0x24, 245, u"*", true, &vx::CreateAggregatableInstance<CvbaWEB>},
    {&kvbaSmtpClass, 0x26, 246, u"-Smtp.", true, &vx::CreateAggregatableInstance<CvbaSmtp>},
    {&kIoMcCoClass, 0x01, 209, nullptr, false, &vexloenv::CreateEngineObject},
};

}  // namespace

// Defined after kCoClasses, which needs nothing more than its address. The CLSID is a named
// constant instead of an EnvClsid call, although the map row carries 0x01. That row also uses
// CreateEngineObject in place of the plain template, so that a created engine is an EnvEngine with
// the extension makers installed; the template over ioMC itself would skip that step.
const vx::CoClassDesc kIoMcCoClass{CLSID_ioMC,          u"ioMC", kIoMcImpl, &kVexloEnvLib,
                                   kIioMCProgIdVersion, kIioMCProgId, TYPEFLAG_FCANCREATE, u"ioMC Class"};
// The descriptors above take this object's address before its definition, which works because an
// address is fixed before any initialisation runs. The lists are arrays of static lifetime, so
// pointers to them stay valid while the library is loaded. GetClassObject asks for the type
// library of this description before handing out a factory, and RegisterServer writes its keys
// after those of the classes.
const vx::TypeLibDesc kVexloEnvLib{LIBID_VexloEnvLib, u"VexloEnvLib", 1, 0, kInterfaces, kCoClasses, 1033,
                                   u"Vexlo Mobile Environment", kEnums};

namespace vexloenv {

// Hands out a view of the table, not a copy; it stays valid while the library is loaded, and
// callers cannot alter the rows. Row order is the order of registration and of the factory table
// in EnvObjectMap.cpp. That table and its cache are sized 38, the present row count, and the
// filling loop stops there, so a row added here needs both sizes raised before its class can be
// created by CLSID.
std::span<const EnvClass> EnvClasses() { return kEnvClasses; }

// Scans from the front and compares CLSIDs, so vbaDB is found at the seventh row after six misses.
// The pointer returned leads into the table: the caller does not own it and must not free it.
const EnvClass* FindEnvClass(REFCLSID clsid) {
  // Each row's desc is followed without a check, so a row must have one. A maker may be null,
  // which MakeExtension and the factory table answer with E_NOTIMPL.
  for (const EnvClass& c : kEnvClasses)
    if (c.desc->clsid == clsid) return &c;
  return nullptr;
}

// Returns a fresh string. The null test comes first because building a std::u16string from a null
// pointer is undefined; a class without a description yields an empty string, which RegisterClass
// would then write as the CLSID key's text.
std::u16string ClassDescription(const EnvClass& c) { return c.desc->doc ? c.desc->doc : u""; }

}  // namespace vexloenv
