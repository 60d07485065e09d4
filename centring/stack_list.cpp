/*
 * Reads the lines of a stack list and splits them into path words. read_list_line returns one line
 * with its newline kept, split_list_line takes at most two words from it, and no_path_name ends
 * the run.
 */
#include "centring/stack_list.h"

#include "imagefile/fatal.h"
#include "imagefile/messages.h"

namespace centring {

constexpr int list_line_limit = 2048;  // characters read in search of the newline

bool read_list_line(std::FILE* input, std::string& line) {
    line.clear();
    // At most 2048 characters are read; a line that reaches the limit without a newline ends the
    // run.
    while (static_cast<int>(line.size()) < list_line_limit) {
        int ch = std::getc(input);
        if (ch == EOF) break;
        line.push_back(static_cast<char>(ch));
        if (ch == '\n') return true;
    }
    // False only at end of file when nothing at all was read.
    if (line.empty()) return false;
    imagefile::fatal(imagefile::message::too_long_path_names);
}

static bool is_space(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

int split_list_line(const std::string& line, std::string& first, std::string& second) {
    std::string* words[] = {&first, &second};
    std::size_t end = line.find('\0');  // the line's text ends at a NUL byte
    if (end == std::string::npos) end = line.size();
    std::size_t at = 0;
    int count = 0;
    while (count < 2) {
        while (at < end && is_space(line[at])) ++at;
        if (at == end) break;
        std::size_t start = at;
        while (at < end && !is_space(line[at])) ++at;
        // "a.tif b.tif extra\n" gives 2, with "a.tif" and "b.tif"; a blank line gives 0, and the
        // words are left unchanged.
        words[count++]->assign(line, start, at - start);
    }
    return count;
}

void no_path_name() { imagefile::fatal(imagefile::message::no_path_name); }

}  // namespace centring
