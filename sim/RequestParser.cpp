/*
 * Cuts a byte stream into requests, keeping an unfinished frame in m_partial between calls; bytes
 * outside a frame are ignored.
 */
#include "MeterSim.h"

void RequestParser::Feed(const char* data, std::size_t size, std::vector<std::string>& requests) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '$') {
            // A '$' inside a frame drops it and starts anew.
            m_partial.assign(1, c);
        } else if (c == '#') {
            m_partial.clear();
            requests.emplace_back(1, c);
        } else if (!m_partial.empty()) {
            m_partial.push_back(c);
            if (m_partial.size() == kFrameBytes) {
                requests.push_back(m_partial);
                m_partial.clear();
            }
        }
    }
}
