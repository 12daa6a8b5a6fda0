// The paragraph rule of the XML enumerator when paragraphs are recorded: a CR LF CR or CR LF TAB
// run marks a paragraph on its last unit; other separators lose the paragraph bit (U+2029 and
// U+000B keep it). One enumerator's state; one thread at a time.
#pragma once

#include <cstdint>

class ParagraphWindow {
  public:
    // The attribute bits of `unit` after the rule (`attributes` as the converter gave them).
    std::uint32_t Apply(std::uint16_t unit, std::uint32_t attributes);
    void Clear() { m_count = 0; }

  private:
    std::uint8_t m_window[3] = {};
    int m_count = 0;
};
