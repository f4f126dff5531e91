#include "core/programfile.h"

#include <cstdio>
#include <cstring>
#include "core/textstream.h"

std::string programPath;
char outputsText[programSteps][numberTextSize];
char countText[numberTextSize];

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
};

bool nextToken(TextReader& in, Token& t) {
    int c;
    do c = in.get();
    while (c >= 0 && isSpace(c));
    if (c < 0) return false;

    t = Token{};
    enum { sign, digits, done } state = sign;
    bool negative = false;
    uint16_t value = 0;
    for (; c >= 0 && !isSpace(c); c = in.get()) {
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
            if (c >= '0' && c <= '9')
                value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(c - '0'));
            else
                state = done;
        }
    }
    if (negative) value = static_cast<uint16_t>(0u - value);
    t.value = static_cast<int16_t>(value);
    return true;
}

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

// The delay as it goes to the file: delayText unless it would not read back as one token of
// the same value (only a damaged slot could hold such a text).
void writeDelay(TextWriter& out, const StepSlot& s) {
    const char* p = s.delayText;
    const char* end = s.delayText + delayTextSize;
    while (p < end && *p == ' ') ++p;
    bool sound = p < end && *p != 0;
    const char* q = p;
    for (; q < end && *q; ++q)
        if (isSpace(static_cast<unsigned char>(*q)) || *q == 26) sound = false;
    if (q == end) sound = false;  // no terminator
    if (sound) {
        out.write(std::string(s.delayText, static_cast<size_t>(q - s.delayText)));
    } else {
        char buf[numberTextSize];
        std::snprintf(buf, sizeof buf, "%d", s.delay);
        out.write(buf);
    }
}

}  // namespace

LoadResult readProgramFile(const std::string& path) {
    TextReader in;
    if (!in.open(path)) return LoadResult::openError;

    Token t;
    if (!nextToken(in, t) || !isSignature(t)) return in.failed() ? LoadResult::readError
                                                                 : LoadResult::badSignature;

    // Read into a copy, so that a read error part way leaves the store as it was.
    StepSlot slots[programSteps];
    std::memcpy(slots, programStore.slots, sizeof slots);
    char outputs[programSteps][numberTextSize];
    std::memcpy(outputs, outputsText, sizeof outputs);
    char count[numberTextSize];
    std::memcpy(count, countText, sizeof count);
    int16_t stepCount = programStore.stepCount;

    bool more = true;
    for (int i = 0; i < programSteps && more; ++i) {
        if (!(more = nextToken(in, t))) break;
        storeText(t, outputs[i]);
        slots[i].outputs = t.value;
        if (!(more = nextToken(in, t))) break;
        char text[numberTextSize];
        storeText(t, text);
        std::memset(slots[i].delayText, 0, delayTextSize);
        std::memcpy(slots[i].delayText, text, std::strlen(text));
        slots[i].delay = t.value;
    }
    if (more && nextToken(in, t)) {
        storeText(t, count);
        stepCount = t.value;
    }
    if (in.failed()) return LoadResult::readError;

    std::memcpy(programStore.slots, slots, sizeof slots);
    std::memcpy(outputsText, outputs, sizeof outputs);
    std::memcpy(countText, count, sizeof count);
    programStore.stepCount = stepCount;
    programStore.modified = 0;
    programStore.currentStep = 0;
    programStore.fileLoaded = 1;
    return LoadResult::ok;
}

bool writeProgramFile(const std::string& path) {
    TextWriter out;
    if (!out.open(path)) return false;
    out.write(programSignature);
    out.put('\n');
    char outputs[programSteps][numberTextSize];
    for (int i = 0; i < programSteps; ++i) {
        const StepSlot& s = programStore.slots[i];
        std::snprintf(outputs[i], numberTextSize, "%d", s.outputs);
        out.write(outputs[i]);
        out.put(' ');
        writeDelay(out, s);
        out.put('\n');
    }
    char count[numberTextSize];
    std::snprintf(count, sizeof count, "%d", programStore.stepCount);
    out.write(count);
    if (!out.commit()) return false;

    std::memcpy(outputsText, outputs, sizeof outputs);
    std::memcpy(countText, count, sizeof count);
    programStore.currentStep = 0;
    programStore.modified = 0;
    return true;
}
