#pragma once
#include <cstdint>

#include "baselib/text/btoken.h"
#include "baselib/text/textlocator.h"

class textfile;

// The tokenizer of scripts: a btoken reading the current text file of a reader, with the
// script language's quotes, comments ("{}", "/**/" and "!" to the end of the line) and
// numbers that may start with a point.
class ftoken : public btoken {
public:
    textfile *file = nullptr; // lent by the reader's file group
    // Just after the first character of the last token: a block comment that never closes is
    // shown where it opened, not at the end of the text it swallowed.
    textlocator token_start;

    ftoken();
    ~ftoken() override;

    // The next character of the current file, 0 at its end. In a coded stretch the groups
    // are decoded here: a group that does not decode into text is a script error rather than
    // characters of no meaning.
    int get_char() override;
    void unget_char(int c) override;
    void begin_token() override;
    void attach(textfile *text, FILE *listing);

private:
    int coded_char();
};

// The two key numbers of coded scripts.
extern const uint32_t coded_exponent_key;
extern const uint32_t coded_modulus_key;
