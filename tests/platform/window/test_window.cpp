// Windows: creation, destruction, checked handles, window longs, classes, titles
// and FindWindowW within the process.
#include "tests/platform/window/WindowTestUtil.h"

using namespace wintest;

namespace {

using WindowLife = WindowTest;

// Returning -1 from WM_CREATE makes the creation fail. Everything else goes on to RecordingProc,
// so the WM_DESTROY that follows is recorded.
LRESULT CALLBACK RefuseCreate(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) return -1;
  return RecordingProc(hwnd, msg, wParam, lParam);
}

// Expects the original procedure in GWLP_USERDATA, which must be stored there before the first
// kDouble arrives. The added 1 shows that both procedures ran: 20 gives 40 from the base and 41
// here. Other messages bypass the base and go to the default.
LRESULT CALLBACK Subclass(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kDouble) {
    auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return CallWindowProcW(base, hwnd, msg, wParam, lParam) + 1;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

TEST_F(WindowLife, CreateSendsNcCreateAndCreateWithTheParameters) {
  int marker = 0;
  HWND w = CreateWindowExW(0, RecordingClass(), u"Alpha", 0, 1, 2, 30, 40, nullptr, nullptr, nullptr, &marker);
  ASSERT_NE(w, nullptr);
  // Filtered to two messages, so others sent during creation do not disturb the count or the
  // order.
  auto seen = SeenOf({WM_NCCREATE, WM_CREATE});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].msg, static_cast<UINT>(WM_NCCREATE));
  EXPECT_NE(seen[1].lParam, 0);  // the CREATESTRUCTW
  EXPECT_TRUE(IsWindow(w));
  DWORD pid = 0;
  // The thread id is the return value, the process id comes back through the pointer.
  EXPECT_EQ(GetWindowThreadProcessId(w, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  EXPECT_TRUE(DestroyWindow(w));
}

TEST_F(WindowLife, CreateParamsReachTheProcedure) {
  // Static because the lambda below has to convert to a plain WNDPROC and so cannot capture
  // anything.
  static LPVOID got = nullptr;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    // The CREATESTRUCTW is there only for the duration of the message, so the pointer inside it is
    // copied out now.
    if (m == WM_CREATE) got = reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams;
    return DefWindowProcW(h, m, wp, lp);
  };
  wc.lpszClassName = u"VxParams";
  ASSERT_NE(RegisterClassW(&wc), 0);
  int marker = 0;
  HWND w = CreateWindowW(u"vxparams", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &marker);
  ASSERT_NE(w, nullptr);  // class names ignore case
  EXPECT_EQ(got, &marker);
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassW(u"VxParams", nullptr));
}

TEST_F(WindowLife, CreateRefusedByTheProcedureFails) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = RefuseCreate;
  wc.lpszClassName = u"VxRefuse";
  ASSERT_NE(RegisterClassW(&wc), 0);
  EXPECT_EQ(CreateWindowW(u"VxRefuse", u"x", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  // It was destroyed again: WM_DESTROY came and the class has no window left.
  EXPECT_EQ(SeenOf({WM_DESTROY}).size(), 1u);
  // Unregistering fails while a window of the class exists, so success here confirms that the
  // refused window is gone.
  EXPECT_TRUE(UnregisterClassW(u"VxRefuse", nullptr));
}

TEST_F(WindowLife, StaleHandleIsRefusedEverywhere) {
  HWND w = MakeWindow(u"Stale");
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
  // Cleared first, so that the code read below can only come from the failed post.
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(w, WM_USER, 1, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // A live window would answer 8, so 0 shows that the message was not delivered.
  EXPECT_EQ(SendMessageW(w, kDouble, 4, 0), 0);
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 5), 0);
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_EQ(SetTimer(w, 1, 10, nullptr), 0u);
  // Filled beforehand, so the check sees that a failed call still writes a terminator.
  WCHAR buf[8] = u"zz";
  EXPECT_EQ(GetWindowTextW(w, buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
  MSG m;
  // -1 is the error result, as distinct from 0, which means WM_QUIT. A loop that only tests for
  // non-zero would go on spinning here.
  EXPECT_EQ(GetMessageW(&m, w, 0, 0), -1);
  // Handles are not reused: a new window never answers to the old number.
  for (int i = 0; i < 20; ++i) {
    HWND n = MakeWindow();
    EXPECT_NE(n, w);
    DestroyWindow(n);
  }
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x12345))));
  EXPECT_FALSE(IsWindow(nullptr));
}

TEST_F(WindowLife, DestroyingAParentDestroysChildrenAndOwnedWindows) {
  HWND parent = MakeWindow(u"Parent");
  HWND child = MakeWindow(nullptr, WS_CHILD, parent);
  HWND grandchild = MakeWindow(nullptr, WS_CHILD, child);
  // With WS_POPUP the parent argument makes an owner, not a parent: GetWindowOwner reports it,
  // while IsChild says no.
  HWND owned = MakeWindow(u"Owned", WS_POPUP, parent);
  HWND other = MakeWindow(u"Other");
  ASSERT_TRUE(parent && child && grandchild && owned && other);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetWindowOwner(owned), parent);
  EXPECT_TRUE(IsChild(parent, grandchild));
  EXPECT_FALSE(IsChild(parent, owned));
  SetTimer(child, 3, 10, nullptr);
  // Drops the messages recorded during creation, so that only the teardown is compared.
  ClearSeen();

  ASSERT_TRUE(DestroyWindow(parent));
  // WM_DESTROY goes down from the parent; WM_NCDESTROY comes up from the leaves.
  std::vector<std::pair<HWND, UINT>> order;
  for (auto& s : SeenOf({WM_DESTROY, WM_NCDESTROY})) order.emplace_back(s.hwnd, s.msg);
  // The whole child branch is finished before the owned window starts, and the parent's
  // WM_NCDESTROY comes last of all. Code that cleans up in WM_NCDESTROY can rely on its children
  // being gone by then.
  std::vector<std::pair<HWND, UINT>> expected{
      {parent, WM_DESTROY},  {child, WM_DESTROY}, {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
      {child, WM_NCDESTROY}, {owned, WM_DESTROY}, {owned, WM_NCDESTROY},    {parent, WM_NCDESTROY},
  };
  EXPECT_EQ(order, expected);
  for (HWND h : {parent, child, grandchild, owned}) EXPECT_FALSE(IsWindow(h));
  EXPECT_TRUE(IsWindow(other));
  // The child's timer died with it.
  vx::AdvanceClock(100);
  // 100 ms is ten periods of the 10 ms timer, so a timer that had survived would have produced
  // something to handle.
  EXPECT_EQ(vx::wintest::RunUntilIdle(), 0u);
  EXPECT_TRUE(DestroyWindow(other));
}

TEST_F(WindowLife, OnlyTheOwningThreadDestroys) {
  HWND w = MakeWindow();
  // Starts as TRUE, so the FALSE checked below must come from the call.
  BOOL ok = TRUE;
  DWORD err = 0;
  std::thread([&] {
    ok = DestroyWindow(w);
    // The last error is kept per thread, so it has to be read in the thread whose call failed.
    err = GetLastError();
  }).join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWindow(w));
  DestroyWindow(w);
}

TEST_F(WindowLife, CloseByDefaultDestroys) {
  HWND w = MakeWindow();
  // The handle is already dead when the send returns, so a caller must not use it after sending
  // WM_CLOSE.
  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowLife, WindowLongsAndExtraBytes) {
  HWND w = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE), static_cast<LONG>(WS_POPUP | WS_VISIBLE));
  SetLastError(0);
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 0x1234567890LL), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 0x1234567890LL);
  // Setting returns the value it replaces, here the full 64-bit one stored above.
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 7), 0x1234567890LL);
  EXPECT_EQ(GetWindowLongW(w, GWL_USERDATA), 7);
  // The class asked for 16 extra bytes.
  EXPECT_EQ(SetWindowLongW(w, 12, 99), 0);
  EXPECT_EQ(GetWindowLongW(w, 12), 99);
  // Offset 8 covers bytes 8 to 15, and the 99 written at offset 12 sits in their upper half, hence
  // 99 << 32 as the old value.
  EXPECT_EQ(SetWindowLongPtrW(w, 8, -5), 99LL << 32);
  EXPECT_EQ(GetWindowLongPtrW(w, 8), -5);
  SetLastError(0);
  // Four bytes from offset 13 would end at 17, beyond the 16 extra bytes. Offset 12 is the last
  // one that fits.
  EXPECT_EQ(GetWindowLongW(w, 13), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetWindowLongW(w, -100), 0);
  EXPECT_EQ(GetWindowLongW(w, GWL_WNDPROC), 0);  // a pointer does not fit 32 bits

  // Subclassing through GWLP_WNDPROC, calling on to the original.
  auto base = SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass));
  EXPECT_EQ(base, reinterpret_cast<LONG_PTR>(RecordingProc));
  // Subclass looks here for the procedure to call on to, so this must come before the send.
  SetWindowLongPtrW(w, GWLP_USERDATA, base);
  EXPECT_EQ(SendMessageW(w, kDouble, 20, 0), 41);
  DestroyWindow(w);
}

TEST_F(WindowLife, TitlesAndClassNames) {
  HWND w = MakeWindow(u"First");
  WCHAR buf[16];
  EXPECT_EQ(GetWindowTextLengthW(w), 5);
  EXPECT_EQ(GetWindowTextW(w, buf, 16), 5);
  EXPECT_EQ(std::u16string(buf), u"First");
  // Room for three characters holds two and the terminator, and the returned count leaves the
  // terminator out.
  EXPECT_EQ(GetWindowTextW(w, buf, 3), 2);  // truncated and terminated
  EXPECT_EQ(std::u16string(buf), u"Fi");
  EXPECT_TRUE(SetWindowTextW(w, u"Second title"));
  // SetWindowTextW works through a message to the window procedure. Exactly one is seen, so
  // creating the window with a title sent none.
  ASSERT_EQ(SeenOf({WM_SETTEXT}).size(), 1u);
  EXPECT_EQ(GetWindowTextW(w, buf, 16), 12);
  EXPECT_EQ(std::u16string(buf), u"Second title");
  EXPECT_EQ(GetClassNameW(w, buf, 16), 11);
  EXPECT_EQ(std::u16string(buf), u"VxRecording");
  DestroyWindow(w);
}

TEST_F(WindowLife, ClassRegistration) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = u"VxTwice";
  ATOM atom = RegisterClassW(&wc);
  ASSERT_NE(atom, 0);
  // Differs from the first name only in case and still counts as the same class.
  wc.lpszClassName = u"VXTWICE";
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  wc.lpfnWndProc = nullptr;
  wc.lpszClassName = u"VxNoProc";
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(CreateWindowW(u"VxNoSuchClass", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  // The atom returned by RegisterClassW stands in for the class name.
  HWND w = CreateWindowW(MAKEINTATOM(atom), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);  // by atom
  EXPECT_FALSE(UnregisterClassW(u"VxTwice", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  // The class can go only after its last window, so the same UnregisterClassW call now succeeds.
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassW(u"VxTwice", nullptr));
  // A child window needs a parent.
  EXPECT_EQ(MakeWindow(nullptr, WS_CHILD, nullptr), nullptr);
}

TEST_F(WindowLife, FindWindowByTitleAndClassAmongLocalWindows) {
  HWND a = MakeWindow(u"VexloFindMe");
  // HWND_MESSAGE as the parent makes a message-only window, which lookups skip even though it has
  // a title.
  HWND msgOnly = MakeWindow(u"VexloHidden", 0, HWND_MESSAGE);
  HWND child = MakeWindow(u"VexloChild", WS_CHILD, a);
  ASSERT_TRUE(a && msgOnly && child);
  EXPECT_EQ(FindWindowW(nullptr, u"VexloFindMe"), a);
  EXPECT_EQ(FindWindowW(nullptr, u"vexlofindme"), a);
  EXPECT_EQ(FindWindowW(u"VxRecording", u"VexloFindMe"), a);
  // Class and title must both match when both are given; null leaves that one open.
  EXPECT_EQ(FindWindowW(u"OtherClass", u"VexloFindMe"), nullptr);
  EXPECT_EQ(FindWindowW(nullptr, u"VexloHidden"), nullptr);  // message-only
  EXPECT_EQ(FindWindowW(nullptr, u"VexloChild"), nullptr);   // not top-level
  // Lookups go by the current title, so the old one stops matching at once.
  SetWindowTextW(a, u"VexloRenamed");
  EXPECT_EQ(FindWindowW(nullptr, u"VexloFindMe"), nullptr);
  EXPECT_EQ(FindWindowW(nullptr, u"VexloRenamed"), a);
  // Takes the child window with it, which leaves only msgOnly to destroy.
  DestroyWindow(a);
  DestroyWindow(msgOnly);
  EXPECT_EQ(FindWindowW(nullptr, u"VexloRenamed"), nullptr);
}

TEST_F(WindowLife, RegisteredMessagesAreStablePerName) {
  UINT a = RegisterWindowMessageW(u"VexloPing");
  // Registered messages start at 0xC000, above the WM_USER and WM_APP ranges, so they cannot clash
  // with a program's own numbers.
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(u"VEXLOPING"), a);
  EXPECT_NE(RegisterWindowMessageW(u"VexloPong"), a);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
}
