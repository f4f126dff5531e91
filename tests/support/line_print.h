// How the line's results read in a failed expectation.
#pragma once
#include <ostream>

#include "core/serialline.h"

// Puts a line status into words, which the printers for Received and Sent reuse for their own
// status.
inline std::ostream& operator<<(std::ostream& o, LineStatus s) {
    switch (s) {
    case LineStatus::ok: return o << "ok";
    case LineStatus::timedOut: return o << "timed out";
    case LineStatus::cancelled: return o << "cancelled";
    case LineStatus::lost: return o << "lost";
    }
    // Reached by a value with no case above, which then shows as its number.
    return o << "status " << int(s);
}

inline std::ostream& operator<<(std::ostream& o, const Received& r) {
    // Without the cast a character-typed byte of 65 would print as A, not 65.
    if (r.ok()) return o << "byte " << int(r.byte);
    return o << r.status;
}

inline std::ostream& operator<<(std::ostream& o, const Sent& s) { return o << s.count << " sent, " << s.status; }
