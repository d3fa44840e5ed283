#pragma once
#include <QColor>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "baselib/text/btoken.h"

// The editor's four colours: normal text, reserved word, string, comment.
struct ColorSet {
    QColor normal{0, 0, 0};
    QColor reserved{0, 0, 255};
    QColor string{255, 0, 0};
    QColor comment{0, 128, 0};

    ColorSet() = default;
    ColorSet(const QColor &normal, const QColor &reserved, const QColor &string,
             const QColor &comment)
        : normal(normal), reserved(reserved), string(string), comment(comment) {}
};

// The script tokenizer over one paragraph of the editor. Past the paragraph's end it reads
// newlines, which are ordinary characters here: a scan that runs off the end stops with a
// token instead of skipping blanks. Columns are 1-based.
class qedittoken : public btoken {
public:
    qedittoken();

    void load(const QString &paragraph);
    bool more() const { return position < static_cast<int32_t>(text.size()); }
    int get_char() override {
        ++position;
        return position <= static_cast<int32_t>(text.size())
                   ? static_cast<unsigned char>(text[static_cast<size_t>(position - 1)])
                   : '\n';
    }
    void unget_char(int) override { --position; }
    void begin_token() override { start_column = position > 1 ? position : 1; }
    void end_token() override { end_column = position > 1 ? position : 1; }

    std::string text; // the paragraph as Latin-1
    int32_t loads = 0;
    int32_t position = 0; // of the last character read; 0 before the first
    int32_t start_column = 0;
    int32_t end_column = 0;
};

// Colours the editor's text a paragraph at a time: reserved words, strings and comments.
// The state a paragraph hands to the next is the tokenizer's packed block-comment state, so
// a comment left open at a line's end goes on into the following lines.
class ColorSyntax : public QSyntaxHighlighter {
    Q_OBJECT
public:
    enum token_class : int32_t { plain = 0, reserved = 1, string = 2, comment = 3 };
    // One token of a paragraph: its 1-based first and last column and its class. An empty
    // token (the end of the input) has first = last + 1.
    struct span {
        int32_t first, last, klass;
    };

    // With the editor's colours; the second takes black, red, blue and dark green.
    ColorSyntax(QTextDocument *document, const ColorSet &colors);
    explicit ColorSyntax(QTextDocument *document);

    // The keywords: the table's names (41-byte, zero-padded) from the first that begins with
    // a letter up to last_index. Names that begin with anything else never match a word.
    void set_keywords(const char (*names)[41], int32_t last_index);
    // True when the word equals a keyword, ignoring the case of letters.
    bool iskeyword(std::string_view word) const;
    void resetscan();

    // Cuts one paragraph into tokens, starting in the comment state the previous paragraph
    // ended in (negative counts as none); returns the state at its end.
    int32_t scan(const QString &paragraph, int32_t previous_state, std::vector<span> &tokens);

    // Writes the HTML copy of the whole document into the file; false when the file could
    // not be written whole.
    bool write_html(const QString &path, const QString &title);

    const ColorSet &colors() const { return colors_; }
    const qedittoken &tokenizer() const { return token_; }

protected:
    void highlightBlock(const QString &text) override;

private:
    void make_formats();

    struct fold_hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_set<std::string, fold_hash, std::equal_to<>> keywords_; // upper case
    size_t longest_keyword_ = 0;
    ColorSet colors_;
    QTextCharFormat formats_[4];
    qedittoken token_;
    std::vector<span> spans_; // scratch of one paragraph
};
