// The contact list as comma-separated values (RFC 4180).
#include "contacts/csv.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// How a column's cells are read and written.
enum class Kind { Text, Whole, Side, Number, Position };

// The table drives both reading and writing. The kind decides which member pointer is followed:
// text for Text, whole for Whole, number for Number and Position. The others stay null, and
// following a null one is undefined, so the kind and the filled pointer must agree. Side fills
// none, as the code reaches that field by name.
struct Column {
    const char *name;
    Kind kind;
    std::string Contact::*text;
    long long Contact::*whole;
    std::optional<double> Contact::*number;
};

// The columns in file order. A new field goes in here and nowhere else.
const Column kColumns[] = {
    {"name", Kind::Text, &Contact::name, nullptr, nullptr},
    {"note", Kind::Text, &Contact::note, nullptr, nullptr},
    {"survey", Kind::Text, &Contact::survey, nullptr, nullptr},
    {"ping", Kind::Whole, nullptr, &Contact::ping, nullptr},
    {"side", Kind::Side, nullptr, nullptr, nullptr},
    {"sample", Kind::Whole, nullptr, &Contact::sample, nullptr},
    {"slant_range_m", Kind::Number, nullptr, nullptr, &Contact::slantRange},
    {"ground_range_m", Kind::Number, nullptr, nullptr, &Contact::groundRange},
    {"altitude_m", Kind::Number, nullptr, nullptr, &Contact::altitude},
    {"heading_deg", Kind::Number, nullptr, nullptr, &Contact::heading},
    {"time_utc", Kind::Text, &Contact::time, nullptr, nullptr},
    {"sensor_latitude_deg", Kind::Position, nullptr, nullptr, &Contact::sensorLatitude},
    {"sensor_longitude_deg", Kind::Position, nullptr, nullptr, &Contact::sensorLongitude},
    {"latitude_deg", Kind::Position, nullptr, nullptr, &Contact::latitude},
    {"longitude_deg", Kind::Position, nullptr, nullptr, &Contact::longitude},
    {"length_m", Kind::Number, nullptr, nullptr, &Contact::length},
    {"width_m", Kind::Number, nullptr, nullptr, &Contact::width},
    {"picture", Kind::Text, &Contact::picture, nullptr, nullptr},
};
// Counted from the table, so the writer's loops and the reader's check of the row width follow
// when a column is added.
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// Decimals of a position: 7 give about a centimetre on the ground.
constexpr int kPositionDecimals = 7;

bool needs_quotes(const std::string &cell)
{
    // front() and back() are undefined on an empty string, so this test has to come first.
    if (cell.empty())
        return false;
    // split_rows keeps blanks at the ends of an unquoted cell, but other CSV readers may trim
    // them; the quotes protect them.
    if (cell.front() == ' ' || cell.back() == ' ' || cell.front() == '\t' || cell.back() == '\t')
        return true;
    // Written bare, a comma would split the cell and a line break would end the row, while
    // split_rows refuses a double quote in an unquoted cell.
    return cell.find_first_of(",\"\r\n") != std::string::npos;
}

// Appends one cell and no separator; the comma or line end is the caller's. The cell 5" pipe comes
// out as "5"" pipe", which split_rows turns back into the same text.
void put_cell(std::string &out, const std::string &cell)
{
    if (!needs_quotes(cell)) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// One row of the file as it was split: its cells and the line it starts on.
struct Row {
    // Holds at least one cell after splitting, since split_rows adds a cell before it can end a
    // row.
    std::vector<std::string> cells;
    long long line = 0;
};

// Splits `text` into rows. False with *line and *problem set at the first
// row that is not well-formed CSV (a stray or unclosed quote).
bool split_rows(const std::string &text, std::vector<Row> *rows, long long *line,
                std::string *problem)
{
    size_t at = 0;
    // A byte-order mark, as spreadsheet programs write one, is no cell.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        at = 3;
    long long lineNow = 1;
    const size_t n = text.size();
    // One pass reads one row. Text that ends in a line break leaves at equal to n here, so no
    // empty last row arises.
    while (at < n) {
        Row row;
        row.line = lineNow;
        std::string cell;
        bool rowDone = false;
        while (!rowDone) {
            cell.clear();
            if (at < n && text[at] == '"') {
                at++;
                for (;;) {
                    // The row's first line is reported, because lineNow may by now have run on
                    // through the rest of the file.
                    if (at >= n) {
                        *line = row.line;
                        *problem = "a quoted cell is never closed";
                        return false;
                    }
                    char c = text[at++];
                    if (c == '"') {
                        // Two quotes in a row stand for one in the cell, a single one closes it.
                        // The bounds test comes first, since the closing quote may be the last
                        // byte.
                        if (at < n && text[at] == '"') {
                            cell += '"';
                            at++;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n')
                        lineNow++;
                    cell += c;
                }
                if (at < n && text[at] != ',' && text[at] != '\r' && text[at] != '\n') {
                    *line = lineNow;
                    *problem = "text follows a quoted cell's closing quote";
                    return false;
                }
            } else {
                while (at < n && text[at] != ',' && text[at] != '\r' && text[at] != '\n') {
                    if (text[at] == '"') {
                        *line = lineNow;
                        *problem = "a double quote inside a cell that is not quoted";
                        return false;
                    }
                    cell += text[at++];
                }
            }
            row.cells.push_back(cell);
            if (at >= n) {
                rowDone = true;
            } else if (text[at] == ',') {
                // The loop goes round again even when the comma was the last byte, so a text
                // ending in "a," yields a final empty cell after the a.
                at++;
            } else {
                // CR LF, or a bare LF as other programs may write.
                if (text[at] == '\r') {
                    at++;
                    // A CR as the very last byte passes as a line end; before anything but LF it
                    // is refused.
                    if (at < n && text[at] != '\n') {
                        *line = lineNow;
                        *problem = "a carriage return that ends no line";
                        return false;
                    }
                }
                if (at < n && text[at] == '\n')
                    at++;
                lineNow++;
                rowDone = true;
            }
        }
        // A blank line (one empty cell) holds no contact.
        if (!(row.cells.size() == 1 && row.cells[0].empty()))
            rows->push_back(std::move(row));
    }
    return true;
}

// Reads a whole number: optional minus, digits, nothing else.
bool read_whole(const std::string &cell, long long *out)
{
    if (cell.empty())
        return false;
    size_t i = cell[0] == '-' ? 1 : 0;
    if (i == cell.size())
        return false;
    // strtoll by itself would skip leading blanks and take a plus sign, so the characters are
    // checked first. A lone minus has already been refused above.
    for (size_t k = i; k < cell.size(); k++)
        if (cell[k] < '0' || cell[k] > '9')
            return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error left there
    // would refuse a good number.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(cell.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *out = v;
    return true;
}

// Reads a finite decimal number (no hexadecimal, no infinity or NaN).
bool read_number(const std::string &cell, double *out)
{
    // The allowed characters shut out forms that strtod would also take, such as leading blanks,
    // 0x1F, inf and nan. Plus and e have to stay, since exact_number_text can write 1.5e+03.
    if (cell.empty() || cell.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(cell.c_str(), &end);
    // Allowed characters alone do not make a number: for 1e or 1-2 strtod stops early and *end is
    // not the terminator. 1e999 overflows to infinity and fails the finite test.
    if (*end != '\0' || !std::isfinite(v) || (errno == ERANGE && v != 0))
        return false;
    *out = v;
    return true;
}

// Fills one field of *c from `cell` of column `col`; false with *problem
// set when the cell cannot be that field.
bool read_cell(const Column &col, const std::string &cell, Contact *c, std::string *problem)
{
    switch (col.kind) {
    case Kind::Text:
        c->*col.text = cell;
        return true;
    case Kind::Whole: {
        long long v = 0;
        // read_whole lets a minus through, so the range is checked here. An empty cell is refused
        // as well, because these fields, unlike the optional numbers, have no absent state.
        if (!read_whole(cell, &v) || v < 0) {
            *problem = std::string("the ") + col.name + " \"" + cell +
                       "\" is not a whole number of 0 or more";
            return false;
        }
        c->*col.whole = v;
        return true;
    }
    case Kind::Side:
        if (cell == "port") {
            c->side = ContactSide::Port;
        } else if (cell == "starboard") {
            c->side = ContactSide::Starboard;
        } else {
            *problem = "the side \"" + cell + "\" is neither port nor starboard";
            return false;
        }
        return true;
    case Kind::Number:
    case Kind::Position: {
        // An absent value stays apart from a measured 0, which is written as the digit.
        if (cell.empty()) {
            (c->*col.number).reset();
            return true;
        }
        double v = 0;
        if (!read_number(cell, &v)) {
            *problem = std::string("the ") + col.name + " \"" + cell + "\" is not a number";
            return false;
        }
        c->*col.number = v;
        return true;
    }
    }
    return false;
}

}  // namespace

const char *side_word(ContactSide side)
{
    return side == ContactSide::Port ? "port" : "starboard";
}

// Raises the precision until strtod gives back v exactly. With minDecimals 7, 0.5 becomes
// 0.5000000; with 0, 1500 is tried as 2e+03 and then fits as 1.5e+03.
std::string exact_number_text(double v, int minDecimals)
{
    // snprintf cuts off what does not fit. 1e100 in fixed form needs 101 digits before the point,
    // so its cut text reads back as another value and the search moves on to the %g form.
    char buf[64];
    if (minDecimals > 0) {
        for (int decimals = minDecimals; decimals <= 40; decimals++) {
            std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
            if (std::strtod(buf, nullptr) == v)
                return buf;
        }
    }
    // 17 significant digits are enough to tell any two doubles apart, so a finite v is found by
    // the end of this loop.
    for (int digits = 1; digits <= 17; digits++) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v)
            return buf;
    }
    // NaN equals nothing, not even itself, so it fails the tests above and is printed here.
    // contacts_csv_text leaves such values out before calling.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

const std::vector<std::string> &contact_columns()
{
    // Built from kColumns on the first call and kept for the life of the program, so the returned
    // reference stays valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const Column &col : kColumns)
            v.push_back(col.name);
        return v;
    }();
    return names;
}

// An empty list gives the header row alone, which parse_contacts_csv reads back as a list without
// contacts.
std::string contacts_csv_text(const std::vector<Contact> &contacts)
{
    std::string out;
    for (size_t k = 0; k < kColumnCount; k++) {
        if (k)
            out += ',';
        out += kColumns[k].name;
    }
    out += "\r\n";
    for (const Contact &c : contacts) {
        for (size_t k = 0; k < kColumnCount; k++) {
            const Column &col = kColumns[k];
            if (k)
                out += ',';
            switch (col.kind) {
            case Kind::Text:
                put_cell(out, c.*col.text);
                break;
            // Whole numbers, side words and formatted numbers hold none of the characters
            // needs_quotes looks for, so they bypass put_cell.
            case Kind::Whole:
                out += std::to_string(c.*col.whole);
                break;
            case Kind::Side:
                out += side_word(c.side);
                break;
            case Kind::Number:
            case Kind::Position: {
                // A value that is no finite number is no measurement.
                const std::optional<double> &v = c.*col.number;
                if (v && std::isfinite(*v))
                    out += exact_number_text(*v, col.kind == Kind::Position ? kPositionDecimals : 0);
                break;
            }
            }
        }
        out += "\r\n";
    }
    return out;
}

ContactList parse_contacts_csv(const std::string &text)
{
    ContactList list;
    std::vector<Row> rows;
    long long line = 0;
    std::string problem;
    // Returns a copy of the list as it stands, so contacts already added to it go out together
    // with the error.
    auto refuse = [&](long long at, const std::string &why) {
        list.readOnly = true;
        list.badLine = at;
        list.problem = why;
        return list;
    };
    if (!split_rows(text, &rows, &line, &problem))
        return refuse(line, problem);
    if (rows.empty())
        return refuse(1, "the header row is missing");
    // Names, order and case must all match, because from here on cells are assigned to columns by
    // position alone.
    if (rows[0].cells != contact_columns()) {
        std::string expected;
        for (const std::string &name : contact_columns())
            expected += (expected.empty() ? "" : ",") + name;
        return refuse(rows[0].line, "the columns are not those of a contact list (" + expected + ")");
    }
    std::set<std::string> names;
    for (size_t r = 1; r < rows.size(); r++) {
        const Row &row = rows[r];
        // Checked before any cell is read, as the loop below indexes row.cells by column and would
        // run past the end of a short row.
        if (row.cells.size() != kColumnCount) {
            return refuse(row.line, "the row has " + std::to_string(row.cells.size()) +
                                        " cells where a contact has " +
                                        std::to_string(kColumnCount));
        }
        Contact c;
        for (size_t k = 0; k < kColumnCount; k++)
            if (!read_cell(kColumns[k], row.cells[k], &c, &problem))
                return refuse(row.line, problem);
        // read_cell takes text as it is, so an empty name gets this far.
        if (c.name.empty())
            return refuse(row.line, "the contact has no name");
        // insert reports false when the name is already there. Names are compared byte for byte,
        // so Wreck and wreck count as two.
        if (!names.insert(c.name).second)
            return refuse(row.line, "the name \"" + c.name + "\" is used twice");
        list.contacts.push_back(std::move(c));
    }
    return list;
}
