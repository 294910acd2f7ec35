// The backend that shows windows to a person, through SDL2 (X11 or Wayland).
//
// SDL runs on a thread of its own: it owns every SDL window, renderer and
// texture, and turns the person's keys, text, mouse and touch into our input
// (vx::ui::Input*, which only post). The UI thread hands over finished frames
// and never waits for the display, except when a test reads a frame back.
#include <SDL.h>

#include <condition_variable>
#include <map>
#include <thread>

#include "platform/base/Utf16.h"
#include "platform/ui/UiInternal.h"

namespace vx::ui {

void SetClipboardFromSystem(const std::u16string& text);  // Services.cpp

namespace {

// SDL's key codes to ours; 0 for keys we do not pass on.
UINT VirtualKey(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<UINT>('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<UINT>('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<UINT>(VK_F1 + (k - SDLK_F1));
  if (k >= SDLK_F13 && k <= SDLK_F24) return static_cast<UINT>(VK_F1 + 12 + (k - SDLK_F13));
  switch (k) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_LGUI: return VK_LWIN;
    case SDLK_RGUI: return VK_RWIN;
  }
  return 0;
}

// The characters that keys give without a text event: Enter, Backspace, Tab,
// Escape and Ctrl+letter.
WCHAR ControlChar(UINT vk, bool ctrl) {
  switch (vk) {
    case VK_RETURN: return u'\r';
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_ESCAPE: return 27;
  }
  if (ctrl && vk >= 'A' && vk <= 'Z') return static_cast<WCHAR>(vk - 'A' + 1);
  return 0;
}

class SdlBackend : public Backend {
 public:
  ~SdlBackend() override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
    }
    Wake();
    if (m_thread.joinable()) m_thread.join();
  }

  bool Start() {
    m_thread = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> g(m_lock);
    m_cv.wait(g, [&] { return m_started; });
    return m_ok;
  }

  const char* Name() const override { return "sdl"; }

  void Present(HWND top, const RECT& r, const uint32_t* pixels, int width, int height) override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      Frame& f = m_frames[top];
      f.rect = r;
      f.width = width;
      f.height = height;
      f.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
      f.fresh = true;
      f.withdrawn = false;
      // Popups of the layer (menus) come without the desktop's frame and stay on top.
      f.popup = (GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    }
    Wake();
  }

  void Withdraw(HWND top) override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      auto it = m_frames.find(top);
      if (it == m_frames.end()) return;
      it->second.withdrawn = true;
    }
    Wake();
  }

  void Beep(UINT) override {
    // A short 880 Hz tone stands for every system sound.
    const int rate = 22050, n = rate / 10;
    std::vector<int16_t> tone(n);
    for (int i = 0; i < n; ++i) tone[i] = static_cast<int16_t>(((i * 880 * 2 / rate) & 1) ? 6000 : -6000);
    SDL_AudioSpec spec{};
    spec.freq = rate;
    spec.format = AUDIO_S16SYS;
    spec.channels = 1;
    spec.samples = 1024;
    Queue(spec, reinterpret_cast<const Uint8*>(tone.data()), static_cast<Uint32>(n * 2), false);
  }

  bool PlayFile(const std::string& hostPath, bool wait) override {
    SDL_AudioSpec spec;
    Uint8* buf = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV(hostPath.c_str(), &spec, &buf, &len)) return false;
    Queue(spec, buf, len, wait);
    SDL_FreeWAV(buf);
    return true;
  }

  void StopSound() override {
    std::lock_guard<std::mutex> g(m_audioLock);
    if (m_audio) SDL_ClearQueuedAudio(m_audio);
  }

  void ClipboardTextChanged(const std::u16string& text) override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_clipboardOut = ::Utf16ToUtf8(text);
      m_clipboardPending = true;
    }
    Wake();
  }

  bool ReadBack(HWND top, std::vector<uint32_t>& pixels, int& width, int& height) override {
    std::unique_lock<std::mutex> g(m_lock);
    auto it = m_frames.find(top);
    if (it == m_frames.end()) return false;
    it->second.readBack = true;
    it->second.readDone = false;
    g.unlock();
    Wake();
    g.lock();
    if (!m_cv.wait_for(g, std::chrono::seconds(10), [&] { return m_frames[top].readDone; })) return false;
    Frame& f = m_frames[top];
    pixels = f.readPixels;
    width = f.width;
    height = f.height;
    return !pixels.empty();
  }

 private:
  struct Frame {
    RECT rect{};
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool fresh = false, withdrawn = false;
    bool popup = false;
    bool readBack = false, readDone = false;
    std::vector<uint32_t> readPixels;
    // Owned by the SDL thread.
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texW = 0, texH = 0;
  };

  // Other threads wake the SDL thread through its event queue. The queue is torn down
  // when that thread quits SDL, so a push and the teardown are kept apart by m_wakeLock.
  void Wake() {
    std::lock_guard<std::mutex> g(m_wakeLock);
    if (!m_wakeEvent) return;
    SDL_Event e{};
    e.type = m_wakeEvent;
    SDL_PushEvent(&e);
  }

  void Queue(const SDL_AudioSpec& spec, const Uint8* data, Uint32 len, bool wait) {
    std::lock_guard<std::mutex> g(m_audioLock);
    if (m_audio && (m_audioSpec.freq != spec.freq || m_audioSpec.format != spec.format ||
                    m_audioSpec.channels != spec.channels)) {
      SDL_CloseAudioDevice(m_audio);
      m_audio = 0;
    }
    if (!m_audio) {
      if (!(SDL_WasInit(SDL_INIT_AUDIO)) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
      m_audio = SDL_OpenAudioDevice(nullptr, 0, &spec, &m_audioSpec, 0);
      if (!m_audio) return;
    }
    SDL_QueueAudio(m_audio, data, len);
    SDL_PauseAudioDevice(m_audio, 0);
    while (wait && SDL_GetQueuedAudioSize(m_audio) > 0) SDL_Delay(10);
  }

  void Run() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    if (ok) {
      std::lock_guard<std::mutex> g(m_wakeLock);
      m_wakeEvent = SDL_RegisterEvents(1);
    }
    if (ok) SDL_StartTextInput();
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_ok = ok;
      m_started = true;
    }
    m_cv.notify_all();
    if (!ok) return;
    for (;;) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 100)) {
        Handle(e);
        while (SDL_PollEvent(&e)) Handle(e);
      }
      if (!Apply()) break;
    }
    {
      std::lock_guard<std::mutex> g(m_wakeLock);
      m_wakeEvent = 0;
    }
    for (auto& [h, f] : m_frames) Destroy(f);
    {
      std::lock_guard<std::mutex> g(m_audioLock);
      if (m_audio) SDL_CloseAudioDevice(m_audio);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_AUDIO);
  }

  void Destroy(Frame& f) {
    if (f.texture) SDL_DestroyTexture(f.texture);
    if (f.renderer) SDL_DestroyRenderer(f.renderer);
    if (f.window) SDL_DestroyWindow(f.window);
    f.texture = nullptr, f.renderer = nullptr, f.window = nullptr;
  }

  // Shows the frames handed over since the last pass; false once stopping.
  bool Apply() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_stop) return false;
    if (m_clipboardPending) {
      SDL_SetClipboardText(m_clipboardOut.c_str());
      m_clipboardPending = false;
    }
    for (auto it = m_frames.begin(); it != m_frames.end();) {
      Frame& f = it->second;
      if (f.withdrawn) {
        Destroy(f);
        it = m_frames.erase(it);
        continue;
      }
      if (f.fresh) Show(it->first, f);
      if (f.readBack && f.renderer) {
        f.readPixels.assign(static_cast<size_t>(f.width) * f.height, 0);
        if (SDL_RenderReadPixels(f.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, f.readPixels.data(), f.width * 4) != 0)
          f.readPixels.clear();
        for (auto& p : f.readPixels) p &= 0xFFFFFF;
        f.readBack = false;
        f.readDone = true;
        m_cv.notify_all();
      }
      ++it;
    }
    return true;
  }

  void Show(HWND top, Frame& f) {
    f.fresh = false;
    if (!f.window) {
      WCHAR title[256] = {};
      GetWindowTextW(top, title, 256);
      const Uint32 kind = f.popup ? SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR : 0;
      f.window = SDL_CreateWindow(::Utf16ToUtf8(title).c_str(), f.rect.left, f.rect.top, f.width, f.height,
                                  SDL_WINDOW_SHOWN | kind);
      if (!f.window) return;
      f.renderer = SDL_CreateRenderer(f.window, -1, 0);
      if (!f.renderer) f.renderer = SDL_CreateRenderer(f.window, -1, SDL_RENDERER_SOFTWARE);
      if (!f.renderer) return;
      m_byId[SDL_GetWindowID(f.window)] = top;
    }
    int w, h;
    SDL_GetWindowSize(f.window, &w, &h);
    if (w != f.width || h != f.height) SDL_SetWindowSize(f.window, f.width, f.height);
    if (!f.texture || f.texW != f.width || f.texH != f.height) {
      if (f.texture) SDL_DestroyTexture(f.texture);
      f.texture = SDL_CreateTexture(f.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
      f.texW = f.width, f.texH = f.height;
      if (!f.texture) return;
    }
    SDL_UpdateTexture(f.texture, nullptr, f.pixels.data(), f.width * 4);
    SDL_RenderClear(f.renderer);
    SDL_RenderCopy(f.renderer, f.texture, nullptr, nullptr);
    SDL_RenderPresent(f.renderer);
  }

  // Where a window of ours stands on our screen; false for other windows.
  bool Origin(Uint32 windowId, HWND* top, POINT* origin) {
    auto it = m_byId.find(windowId);
    if (it == m_byId.end()) return false;
    std::lock_guard<std::mutex> g(m_lock);
    auto f = m_frames.find(it->second);
    if (f == m_frames.end()) return false;
    *top = it->second;
    *origin = POINT{f->second.rect.left, f->second.rect.top};
    return true;
  }

  void NoteComposing(bool composing) {
    if (composing == m_composing) return;
    m_composing = composing;
    InputComposition(composing);
  }

  void Handle(const SDL_Event& e) {
    HWND top;
    POINT o;
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && Origin(e.button.windowID, &top, &o))
          InputPen(e.type == SDL_MOUSEBUTTONDOWN ? Pen::Down : Pen::Up, POINT{o.x + e.button.x, o.y + e.button.y});
        break;
      case SDL_MOUSEMOTION:
        if ((e.motion.state & SDL_BUTTON_LMASK) && Origin(e.motion.windowID, &top, &o))
          InputPen(Pen::Move, POINT{o.x + e.motion.x, o.y + e.motion.y});
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        UINT vk = VirtualKey(e.key.keysym.sym);
        if (!vk) break;
        bool down = e.type == SDL_KEYDOWN;
        InputKey(vk, down);
        WCHAR c = ControlChar(vk, (e.key.keysym.mod & KMOD_CTRL) != 0);
        if (down && c) InputChar(c);
        break;
      }
      case SDL_TEXTEDITING:
        // An input method composing: the window hears when it begins, to put
        // the composition at its caret, and when it is given up.
        NoteComposing(e.edit.text[0] != '\0');
        break;
      case SDL_TEXTINPUT:
        // The composed text arrives as characters: the composition is over.
        NoteComposing(false);
        for (char16_t c : ::Utf8ToUtf16(e.text.text)) InputChar(c);
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE && Origin(e.window.windowID, &top, &o))
          PostMessageW(top, WM_CLOSE, 0, 0);
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED && Origin(e.window.windowID, &top, &o)) {
          std::lock_guard<std::mutex> g(m_lock);
          m_frames[top].fresh = true;
        }
        break;
      case SDL_CLIPBOARDUPDATE:
        if (char* t = SDL_GetClipboardText()) {
          SetClipboardFromSystem(::Utf8ToUtf16(t));
          SDL_free(t);
        }
        break;
    }
  }

  std::thread m_thread;
  std::mutex m_lock;  // guards the frames, the flags and the clipboard text
  std::condition_variable m_cv;
  bool m_started = false, m_ok = false, m_stop = false;
  std::mutex m_wakeLock;  // guards m_wakeEvent and each push of it
  Uint32 m_wakeEvent = 0;
  std::map<HWND, Frame> m_frames;
  std::map<Uint32, HWND> m_byId;  // SDL thread only
  bool m_composing = false;       // SDL thread only: an input method is composing
  std::string m_clipboardOut;
  bool m_clipboardPending = false;
  std::mutex m_audioLock;
  SDL_AudioDeviceID m_audio = 0;
  SDL_AudioSpec m_audioSpec{};
};

}  // namespace

std::unique_ptr<Backend> MakeSdlBackend() {
  auto b = std::make_unique<SdlBackend>();
  if (!b->Start()) return nullptr;
  return b;
}

}  // namespace vx::ui
