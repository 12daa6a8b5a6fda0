// The paragraph rule of the XML enumerator.
#include "search/text/paragraph_window.h"

#include "search/convert/table_file.h"

// Slides a three-unit window, kept as low bytes, over consecutive units that carry the paragraph
// bit; a unit without the bit empties it.
std::uint32_t ParagraphWindow::Apply(std::uint16_t unit, std::uint32_t attributes)
{
    if ((attributes & kschr::ATTR_PARAGRAPH) == 0) {
        m_count = 0;
        return attributes;
    }
    if (unit != 0x2029 && unit != 0x000B) attributes &= ~std::uint32_t{kschr::ATTR_PARAGRAPH};
    m_window[m_count++] = static_cast<std::uint8_t>(unit & 0xFF);
    if (m_count == 3) {
        if (m_window[0] == '\r' && m_window[1] == '\n' && (m_window[2] == '\r' || m_window[2] == '\t'))
            attributes |= kschr::ATTR_PARAGRAPH;
        // Two units stay, so in CR LF CR LF TAB both the third and fifth are marked.
        m_window[0] = m_window[1];
        m_window[1] = m_window[2];
        m_count = 2;
    }
    return attributes;
}
