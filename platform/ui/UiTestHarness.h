// Driving windows from tests without a display, on the calling thread and on
// virtual time (vx::SetVirtualClock): input as a person gives it, the clock
// advanced with the pump run until idle, message boxes answered from a
// script, and what a window shows read back, saved as PNG or compared with a
// reference picture.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Ui.h"

namespace vx::uitest {

// Selects the off-screen backend (call before the first window).
void UseOffscreen();

// Input, each followed by running the pump until idle.
void KeyDown(UINT vk);
void KeyUp(UINT vk);
void KeyPress(UINT vk);
// WM_CHAR per UTF-16 unit, to the focus window.
void Type(std::u16string_view text);
// A keyboard-wedge scanner: prefix, data and suffix typed as characters.
void Scan(std::u16string_view data, std::u16string_view prefix = u"", std::u16string_view suffix = u"\r");
// Pen positions in the client coordinates of `hwnd`.
void PenDown(HWND hwnd, int x, int y);
void PenMove(HWND hwnd, int x, int y);
void PenUp(HWND hwnd, int x, int y);
// Down, `holdMs` of clock time, up.
void Tap(HWND hwnd, int x, int y, DWORD holdMs = 50);

size_t RunUntilIdle();
// Moves the clock on by `ms`, firing timers on the way (virtual time).
size_t Advance(DWORD ms);

// Message boxes shown from now on take these answers, in order (each box
// still opens, so its owner is disabled and enabled again, and is logged).
// A box with no answer left waits for input as usual.
struct MessageBoxSeen {
  std::u16string caption;
  std::u16string text;
  UINT type;
  int answer;
};
void AnswerMessageBoxes(std::vector<int> answers);
std::vector<MessageBoxSeen> TakeMessageBoxes();
// Told of each box that is about to wait with no scripted answer left (its
// answer field 0); true ends that box at once unanswered. A run with nobody
// at the screen sets one, so that such a box can never hold it for good.
// Null removes it.
void OnUnansweredMessageBox(std::function<bool(const MessageBoxSeen&)> handler);

// Told of each popup menu once it shows and before it waits for input: its
// window, the item texts (empty for separators), their rectangles in the
// menu's client coordinates and which are checked. Input the handler gives (taps, keys) is what
// the menu reads next, as a person's would be; true ends the menu at once
// with no choice. Null removes it (menus then wait for input as usual).
struct PopupMenuSeen {
  HWND window;
  std::vector<std::u16string> items;
  std::vector<RECT> rects;
  std::vector<bool> checked;
  HFONT font = nullptr;  // the owner's font it is drawn in; null the default
};
void OnPopupMenu(std::function<bool(const PopupMenuSeen&)> handler);

bool SaveScreenshot(HWND hwnd, const std::string& hostPath);
// Pixels that differ between a window and a reference PNG; -1 when the PNG
// cannot be read, -2 when the sizes differ.
long DifferingPixels(HWND hwnd, const std::string& referencePng);
long DifferingPixels(const vx::Image& image, const std::string& referencePng);

}  // namespace vx::uitest
