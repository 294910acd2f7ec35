// A real terminal emulator (libvterm) for tests of what character terminals
// are sent: bytes go in as a terminal would receive them, and the screen is
// read back cell by cell: its characters, which cells show inverse video or
// underline, and where the cursor stands.
#pragma once

#include <vterm.h>

#include <string>
#include <utility>
#include <vector>

namespace vxtest {

class TerminalEmulator {
 public:
  TerminalEmulator(int rows, int columns) : m_rows(rows), m_columns(columns) {
    m_vt = vterm_new(rows, columns);
    vterm_set_utf8(m_vt, 0);  // the engine writes the device's 8-bit code page
    m_screen = vterm_obtain_screen(m_vt);
    vterm_screen_reset(m_screen, 1);
  }
  ~TerminalEmulator() { vterm_free(m_vt); }
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  void Feed(const std::vector<unsigned char>& bytes) {
    if (!bytes.empty()) vterm_input_write(m_vt, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void Feed(const std::string& bytes) { vterm_input_write(m_vt, bytes.data(), bytes.size()); }

  // The characters of a row, a blank for an empty cell (8-bit characters as
  // their Latin-1 code points).
  std::string Row(int row) const {
    std::string out;
    for (int c = 0; c < m_columns; ++c) {
      const VTermScreenCell cell = Cell(row, c);
      const uint32_t ch = cell.chars[0];
      out.push_back(ch == 0 ? ' ' : ch < 0x100 ? static_cast<char>(ch) : '?');
    }
    return out;
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (int r = 0; r < m_rows; ++r) out.push_back(Row(r));
    return out;
  }
  // A row's attributes: 'r' inverse, 'u' underline, 'b' both, '.' plain.
  std::string Attributes(int row) const {
    std::string out;
    for (int c = 0; c < m_columns; ++c) {
      const VTermScreenCell cell = Cell(row, c);
      out.push_back(cell.attrs.reverse ? (cell.attrs.underline ? 'b' : 'r') : cell.attrs.underline ? 'u' : '.');
    }
    return out;
  }
  // Row and column of the cursor, 0-based.
  std::pair<int, int> Cursor() const {
    VTermPos pos{0, 0};
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
    return {pos.row, pos.col};
  }

 private:
  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(m_screen, VTermPos{row, column}, &cell);
    return cell;
  }

  int m_rows, m_columns;
  VTerm* m_vt = nullptr;
  VTermScreen* m_screen = nullptr;
};

}  // namespace vxtest
