#include "core/programfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "core/textstream.h"

namespace {

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One token as read: its first bytes, its full length, and readDecimal of the whole token,
// computed as the bytes stream by so that a token of any length needs no memory.
struct Token {
    static constexpr size_t kept = 17;  // one more than the signature, to tell it from longer
    char text[kept + 1] = {};
    size_t length = 0;
    bool hasNul = false;
    int16_t value = 0;
    int32_t exact = 0;      // the value without the 16-bit wrap, held at +-99999
    int line = 0;           // where it begins
    bool loneCr = false;    // a carriage return that ended no line was dropped inside it
};

// Tokens of a program file, with the line each begins on.
class Scanner {
public:
    explicit Scanner(TextReader& in) : in_(in) {}
    // The line of the last token read.
    int lastLine() const { return last_; }

    bool next(Token& t) {
        int c;
        for (c = in_.get(); c >= 0 && isSpace(c); c = in_.get())
            if (c == '\n') ++line_;
        if (c < 0) return false;

        t = Token{};
        t.line = last_ = line_;
        enum { sign, digits, done } state = sign;
        bool negative = false;
        uint16_t value = 0;
        int32_t exact = 0;
        for (; c >= 0 && !isSpace(c); c = in_.get()) {
            if (t.length > 0 && in_.afterLoneCarriageReturn()) t.loneCr = true;
            if (t.length < Token::kept) t.text[t.length] = static_cast<char>(c);
            ++t.length;
            if (c == 0) t.hasNul = true;
            if (state == sign) {
                state = digits;
                if (c == '+' || c == '-') {
                    negative = c == '-';
                    continue;
                }
            }
            if (state == digits) {
                if (c >= '0' && c <= '9') {
                    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(c - '0'));
                    exact = std::min<int32_t>(exact * 10 + (c - '0'), 99999);
                } else {
                    state = done;
                }
            }
        }
        if (c == '\n') ++line_;
        if (negative) value = static_cast<uint16_t>(0u - value);
        t.value = static_cast<int16_t>(value);
        t.exact = negative ? -exact : exact;
        return true;
    }

private:
    TextReader& in_;
    int line_ = 1;
    int last_ = 1;
};

// Keeps the first warning of a load and counts them all.
class Warnings {
public:
    explicit Warnings(LoadDetails* d) : d_(d) {}
    void note(LoadWarning w, const Token& t, int step) { note(w, t.line, step, &t); }
    void note(LoadWarning w, int line, int step, const Token* t = nullptr) {
        if (!d_) return;
        if (d_->warnings++ > 0) return;
        d_->warning = w;
        d_->line = line;
        d_->step = step;
        if (t) {
            d_->value = t->value;
            d_->token.assign(t->text, std::min(t->length, size_t{16}));
        }
    }
    // A token's own trouble: a dropped carriage return inside it, or a value out of range.
    void check(const Token& t, int step, LoadWarning range, int low, int high) {
        if (t.loneCr) note(LoadWarning::loneCarriageReturn, t, step);
        if (range != LoadWarning::none && (t.exact < low || t.exact > high)) note(range, t, step);
    }

private:
    LoadDetails* d_;
};

// A field text: the token itself when it fits and is a plain C string, else its value.
void storeText(const Token& t, char (&field)[numberTextSize]) {
    if (t.length < numberTextSize && !t.hasNul) {
        std::memcpy(field, t.text, t.length);
        field[t.length] = 0;
    } else {
        std::snprintf(field, numberTextSize, "%d", t.value);
    }
}

bool isSignature(const Token& t) {
    return t.length == sizeof programSignature - 1 && !t.hasNul &&
           std::memcmp(t.text, programSignature, t.length) == 0;
}

// Appends the decimal text of v, as "%d" writes it.
char* putNumber(char* at, int v) {
    char digits[12];
    int n = 0;
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) *at++ = '-';
    while (n) *at++ = digits[--n];
    return at;
}

// The delay as it goes to the file: delayText unless it would not read back as one token of
// the same value (only a damaged slot could hold such a text).
char* putDelay(char* at, const StepSlot& s) {
    const char* p = s.delayText;
    const char* end = s.delayText + delayTextSize;
    while (p < end && *p == ' ') ++p;
    bool sound = p < end && *p != 0;
    const char* q = p;
    for (; q < end && *q; ++q)
        if (isSpace(static_cast<unsigned char>(*q)) || *q == 26) sound = false;
    if (q == end) sound = false;  // no terminator
    if (!sound) return putNumber(at, s.delay);
    for (const char* c = s.delayText; c < q; ++c) *at++ = *c;
    return at;
}

}  // namespace

LoadResult readProgramFile(ProgramStore& program, const std::string& path, LoadDetails* details) {
    if (details) *details = LoadDetails{};
    TextReader in;
    if (!in.open(path, programFileLimit)) {
        if (details) details->error = in.error();
        return in.error().kind == FileError::tooLarge ? LoadResult::tooLarge : LoadResult::openError;
    }
    auto failed = [&] {
        if (details) {
            LoadDetails d;
            d.error = in.error();
            *details = d;
        }
        return in.error().kind == FileError::tooLarge ? LoadResult::tooLarge : LoadResult::readError;
    };

    Scanner scan(in);
    Warnings warn(details);
    Token t;
    if (!scan.next(t) || !isSignature(t)) return in.failed() ? failed() : LoadResult::badSignature;
    warn.check(t, 0, LoadWarning::none, 0, 0);

    // Read into a copy, so that a read error part way leaves the store as it was.
    StepSlot slots[programSteps];
    std::memcpy(slots, program.slots, sizeof slots);
    int16_t stepCount = program.stepCount;

    int missingStep = -1;  // the step whose field is the first one missing; 0 for the count
    for (int i = 0; i < programSteps && missingStep < 0; ++i) {
        if (!scan.next(t)) {
            missingStep = i + 1;
            break;
        }
        warn.check(t, i + 1, LoadWarning::outputsRange, 0, 255);
        slots[i].outputs = t.value;
        if (!scan.next(t)) {
            missingStep = i + 1;
            break;
        }
        warn.check(t, i + 1, LoadWarning::delayRange, 1, 99);
        char text[numberTextSize];
        storeText(t, text);
        std::memset(slots[i].delayText, 0, delayTextSize);
        std::memcpy(slots[i].delayText, text, std::strlen(text));
        slots[i].delay = t.value;
    }
    if (missingStep < 0) {
        if (scan.next(t)) {
            warn.check(t, 0, LoadWarning::countRange, 1, programSteps);
            stepCount = t.value;
        } else {
            missingStep = 0;
        }
    }
    if (in.failed()) return failed();
    if (missingStep >= 0) warn.note(LoadWarning::endsEarly, scan.lastLine(), missingStep);

    std::memcpy(program.slots, slots, sizeof slots);
    program.stepCount = stepCount;
    program.modified = 0;
    program.currentStep = 0;
    program.fileLoaded = 1;
    return LoadResult::ok;
}


size_t formatProgramFile(const ProgramStore& store, char* out, size_t cap) {
    if (cap < programFileMaxBytes) return 0;
    char* at = out;
    for (const char* c = programSignature; *c; ++c) *at++ = *c;
    *at++ = '\n';
    for (int i = 0; i < programSteps; ++i) {
        at = putNumber(at, store.slots[i].outputs);
        *at++ = ' ';
        at = putDelay(at, store.slots[i]);
        *at++ = '\n';
    }
    at = putNumber(at, store.stepCount);
    return static_cast<size_t>(at - out);
}

namespace {

void putProgram(TextWriter& out, const ProgramStore& program) {
    char text[programFileMaxBytes];
    out.write(std::string(text, formatProgramFile(program, text, sizeof text)));
}

}  // namespace

bool writeProgramFile(ProgramStore& program, const std::string& path, FileError* error) {
    TextWriter out;
    auto failed = [&] {
        if (error) *error = out.error();
        return false;
    };
    if (!out.open(path)) return failed();
    putProgram(out, program);
    if (!out.commit()) return failed();
    if (error) *error = {};

    program.currentStep = 0;
    program.modified = 0;
    return true;
}

std::string programFileText(const ProgramStore& program) {
    // As the text writer puts it on disk: each line feed as CR LF.
    char text[programFileMaxBytes];
    const size_t n = formatProgramFile(program, text, sizeof text);
    std::string out;
    out.reserve(n + programSteps + 2);
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

std::string fileErrorText(const FileError& error) {
    switch (error.kind) {
    case FileError::none: return "No error";
    case FileError::system:
        // Program and settings files are small: a file too large is one over a limit set for the
        // process, which the words alone would not suggest.
        if (error.code == EFBIG) return "File too large: over the file-size limit (ulimit -f)";
        return std::strerror(error.code);
    case FileError::directory: return "It is a directory, not a file";
    case FileError::namedPipe: return "It is a named pipe, not a file";
    case FileError::device: return "It is a device, not a file";
    case FileError::socket: return "It is a socket, not a file";
    case FileError::notAFile: return "It is not a file";
    case FileError::untrustedLink: return "It is a symbolic link another user made in a shared folder";
    case FileError::sameFile: return "It is a file this command reads or writes for something else";
    case FileError::exists: return "The file exists already";
    case FileError::tooLarge:
        return "Over " + std::to_string(programFileLimit / 1024) + " KiB: too large for a program file";
    }
    return "Unknown error";
}
