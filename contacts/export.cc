// Exporting the contact list: a spreadsheet (.csv), a map layer (.geojson,
// .json, .kml), and a folder of pictures beside it.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "contacts/contact.h"
#include "contacts/contactFiles.h"
#include "contacts/csv.h"
#include "contacts/export.h"
#include "contacts/picture.h"
#include "undo/journalParts.h"
#include "undo/protect.h"

namespace {

enum class Format { Csv, GeoJson, Kml, Unknown };

std::string lower(std::string s)
{
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // and a plain char above 0x7F can be negative.
    for (char &c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

std::string file_name_of(const std::string &path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
    return path.substr(path.rfind('/') + 1);
}

// The text after the last dot decides, whatever its case: dive.2.CSV gives Csv and the stem
// dive.2. export_contacts uses the stem to name the pictures folder and the KML document.
Format format_of(const std::string &path, std::string *stem)
{
    const std::string name = file_name_of(path);
    const size_t dot = name.rfind('.');
    // A name such as .csv has nothing before the dot to serve as a stem, so it counts as unknown.
    if (dot == std::string::npos || dot == 0)
        return Format::Unknown;
    *stem = name.substr(0, dot);
    const std::string ext = lower(name.substr(dot + 1));
    if (ext == "csv")
        return Format::Csv;
    if (ext == "geojson" || ext == "json")
        return Format::GeoJson;
    if (ext == "kml")
        return Format::Kml;
    return Format::Unknown;
}

// Text made fit for XML 1.0: bytes that are no UTF-8, and control
// characters XML does not allow, become U+FFFD.
std::string xml_safe_utf8(const std::string &s)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += kReplacement;
            else
                out += (char)c;
            i++;
            continue;
        }
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // Length 0 marks a byte that starts no sequence, such as a stray continuation byte. C0 and
        // C1 are among these, so the overlong test below looks at lengths 3 and 4 alone. A
        // sequence cut off by the end of the text is bad too, which keeps s[i + k] in range.
        bool good = len > 0 && i + len <= s.size();
        // Takes the payload bits of the lead byte; a continuation byte then adds six more. For C3
        // A9 it starts as 3 and becomes 3 * 64 + 41 = 233, which is U+00E9.
        unsigned cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; good && k < len; k++) {
            unsigned char d = (unsigned char)s[i + k];
            good = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no
        // characters either, nor are U+FFFE and U+FFFF in XML.
        good = good && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
               !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
        if (good) {
            out.append(s, i, (size_t)len);
            i += (size_t)len;
        } else {
            // Just one byte is skipped, so good text after a broken lead byte survives: C3 41
            // gives U+FFFD and then A.
            out += kReplacement;
            i++;
        }
    }
    return out;
}

// Escapes the five characters markup gives a meaning to (XML and HTML).
std::string escape_markup(const std::string &s)
{
    std::string out;
    // A single pass over the input, so the ampersands it writes are not escaped again.
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

nlohmann::json optional_number(const std::optional<double> &v)
{
    // JSON has no infinity or NaN, so those become null like an absent value.
    if (v && std::isfinite(*v))
        return *v;
    return nullptr;
}

nlohmann::json optional_text(const std::string &s)
{
    if (s.empty())
        return nullptr;
    return s;
}

std::string geojson_text(const std::vector<Contact> &contacts)
{
    nlohmann::json features = nlohmann::json::array();
    for (const Contact &c : contacts) {
        nlohmann::json f;
        f["type"] = "Feature";
        // A contact without a usable position stays in the file with a null geometry, whereas
        // kml_text leaves it out. GeoJSON puts longitude before latitude.
        if (c.latitude && c.longitude && std::isfinite(*c.latitude) && std::isfinite(*c.longitude))
            f["geometry"] = {{"type", "Point"}, {"coordinates", {*c.longitude, *c.latitude}}};
        else
            f["geometry"] = nullptr;
        f["properties"] = contact_properties(c);
        features.push_back(f);
    }
    nlohmann::json doc = {{"type", "FeatureCollection"}, {"features", features}};
    // Text that is not UTF-8 is replaced rather than refused.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string kml_text(const std::vector<Contact> &contacts, const std::string &title)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
        "<Document>\n"
        "<name>" +
        escape_markup(xml_safe_utf8(title)) + "</name>\n";
    for (const Contact &c : contacts) {
        if (!(c.latitude && c.longitude && std::isfinite(*c.latitude) &&
              std::isfinite(*c.longitude)))
            continue;
        // The description is HTML, itself written as escaped XML text.
        std::string html = "<table>";
        for (const auto &field : contact_field_texts(c))
            html += "<tr><th>" + escape_markup(field.first) + "</th><td>" +
                    escape_markup(xml_safe_utf8(field.second)) + "</td></tr>";
        html += "</table>";
        if (!c.picture.empty())
            html += "<img src=\"" + escape_markup(xml_safe_utf8(c.picture)) + "\" width=\"" +
                    std::to_string(kContactPictureSide) + "\" height=\"" +
                    std::to_string(kContactPictureSide) + "\"/>";
        out += "<Placemark>\n<name>" + escape_markup(xml_safe_utf8(c.name)) + "</name>\n";
        // The field texts were escaped once for HTML, and the whole is escaped again for XML: an
        // ampersand in a note is &amp; in html and &amp;amp; in the file.
        out += "<description>" + escape_markup(html) + "</description>\n";
        // KML also wants longitude first. The finite test at the top of the loop keeps inf and nan
        // out of the coordinates.
        out += "<Point><coordinates>" + exact_number_text(*c.longitude, 7) + "," +
               exact_number_text(*c.latitude, 7) + "</coordinates></Point>\n</Placemark>\n";
    }
    out += "</Document>\n</kml>\n";
    return out;
}

// A file name for a contact's picture: its name with every byte that is
// not a letter, digit, '-' or '_' as '_', made unique among `taken`.
std::string picture_name(const std::string &name, std::set<std::string> *taken)
{
    std::string base;
    // The loop variable is unsigned because isalnum is undefined for negative values other than
    // EOF. Slashes and dots become underscores too, so the result is a single path component.
    for (unsigned char c : name)
        base += std::isalnum(c) || c == '-' || c == '_' ? (char)c : '_';
    if (base.empty())
        base = "contact";
    // Cut before the number and .png are added, so two long names that agree in their first 100
    // bytes still get different files.
    if (base.size() > 100)
        base.resize(100);
    std::string candidate = base + ".png";
    // The contact Wreck 1 gives Wreck_1.png; a later wreck_1 finds its lower-case form taken and
    // becomes wreck_1-2.png.
    for (int n = 2; taken->count(lower(candidate)); n++)
        candidate = base + "-" + std::to_string(n) + ".png";
    // Unique whatever the case, for file systems that ignore it.
    taken->insert(lower(candidate));
    return candidate;
}

// True when `path` is the contact list of the survey at `surveyPath`,
// beside it or in the state folder, under any name or link (by identity).
bool is_contact_list_of(const std::string &path, const std::string &surveyPath)
{
    struct stat out {};
    // With no file at path yet, there is nothing that could be the list under another name.
    if (surveyPath.empty() || stat(path.c_str(), &out) != 0)
        return false;
    for (const std::string &list :
         {contacts_beside(surveyPath), contacts_in_state_folder(surveyPath)}) {
        // stat follows links, and device and inode number together identify a file, so comparing
        // path strings is not needed. A list that does not exist in one of the two places is
        // passed over.
        struct stat st {};
        if (!list.empty() && stat(list.c_str(), &st) == 0 && st.st_dev == out.st_dev &&
            st.st_ino == out.st_ino)
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> contact_field_texts(const Contact &c)
{
    std::vector<std::pair<std::string, std::string>> out;
    nlohmann::json props = contact_properties(c);
    // A json object keeps its keys sorted by name, so the column order has to come from
    // contact_columns.
    for (const std::string &name : contact_columns()) {
        // For a name that props lacks, operator[] adds a null, which ends as an empty text. A
        // column added to kColumns therefore needs its key in contact_properties for its value to
        // show here.
        const nlohmann::json &v = props[name];
        // Stays empty for null. Integers are tested before numbers, since is_number holds for
        // both. The fragment itude_deg picks out the latitude and longitude columns for at least 7
        // decimals; altitude_m and heading_deg do not contain it.
        std::string text;
        if (v.is_string())
            text = v.get<std::string>();
        else if (v.is_number_integer())
            text = std::to_string(v.get<long long>());
        else if (v.is_number())
            text = exact_number_text(v.get<double>(),
                                     name.find("itude_deg") != std::string::npos ? 7 : 0);
        out.emplace_back(name, text);
    }
    return out;
}

nlohmann::json contact_properties(const Contact &c)
{
    // nlohmann makes an object of a braced list whose items are all pairs starting with a string.
    // The keys must equal the names in kColumns, by which contact_field_texts looks them up. An
    // empty name, note or survey stays an empty string, while an empty time or picture becomes
    // null.
    return {
        {"name", c.name},
        {"note", c.note},
        {"survey", c.survey},
        {"ping", c.ping},
        {"side", side_word(c.side)},
        {"sample", c.sample},
        {"slant_range_m", optional_number(c.slantRange)},
        {"ground_range_m", optional_number(c.groundRange)},
        {"altitude_m", optional_number(c.altitude)},
        {"heading_deg", optional_number(c.heading)},
        {"time_utc", optional_text(c.time)},
        {"sensor_latitude_deg", optional_number(c.sensorLatitude)},
        {"sensor_longitude_deg", optional_number(c.sensorLongitude)},
        {"latitude_deg", optional_number(c.latitude)},
        {"longitude_deg", optional_number(c.longitude)},
        {"length_m", optional_number(c.length)},
        {"width_m", optional_number(c.width)},
        {"picture", optional_text(c.picture)},
    };
}

// The refusals come before anything is created, then the pictures are written, then the list. The
// first failure ends the export with false and, if error is not null, the reason in *error.
// Pictures written by then stay in their folder.
bool export_contacts(const std::string &path, const std::vector<Contact> &contacts, int surveyFd,
                     const SurveyLayout &layout, const GreySettings &grey, std::string *error)
{
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    std::string stem;
    const Format format = format_of(path, &stem);
    if (format == Format::Unknown)
        return fail("Contacts are exported as .csv, .geojson (or .json) or .kml files: \"" +
                    file_name_of(path) + "\" names none of them.");
    const std::string surveyPath = path_of_open_file(surveyFd);
    const Protected what = protected_path(path, surveyFd, surveyPath);
    if (what == Protected::Survey)
        return fail(path + " is the open survey: exporting there would destroy it.");
    if (what == Protected::Journal)
        return fail(path + " is the undo journal of the open survey: exporting there would "
                           "lose the only way to take back its edits.");
    // Nor the survey's own list: an export is written in place, and one
    // cut short (a full disk) would leave the list cut short with it.
    if (is_contact_list_of(path, surveyPath))
        return fail(path + " is the contact list of the open survey: the viewer keeps it itself, "
                           "and an export there would take its place.");

    // The pictures first, so that the list names only pictures that exist.
    const std::string folder = journal_parts::folder_of(path);
    // finds.csv gets the folder finds_pictures beside it. The extension is not part of that name,
    // so finds.csv and finds.kml in one folder share their pictures folder.
    const std::string picturesName = stem + "_pictures";
    const std::string pictures = folder + "/" + picturesName;
    // A folder left by an earlier export is accepted. EEXIST also comes up for a plain file of
    // that name, so the stat below checks what is really there.
    if (mkdir(pictures.c_str(), 0777) != 0 && errno != EEXIST)
        return fail("could not make the folder " + pictures + " (" + std::strerror(errno) + ")");
    struct stat st {};
    if (stat(pictures.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(pictures + " is there and is not a folder: the pictures cannot go into it.");

    // A copy, because the loop below points the picture field at the exported file, and the
    // caller's contacts must keep their own.
    std::vector<Contact> listed = contacts;
    std::set<std::string> taken;
    std::vector<unsigned char> picture, png;
    for (Contact &c : listed) {
        // The first contact to claim a file name gets it without a number, so the names depend on
        // the order of the list.
        const std::string file = picture_name(c.name, &taken);
        std::string why;
        if (!contact_picture(surveyFd, layout, grey, c.ping, c.sample, &picture, &why))
            return fail("The picture of " + c.name + " could not be made: " + why + ".");
        if (!encode_grey_png(picture.data(), kContactPictureSide, kContactPictureSide, &png, &why) ||
            !write_output_file(pictures + "/" + file, png, surveyFd, surveyPath, &why))
            return fail("The picture of " + c.name + " could not be saved: " + why + ".");
        // Relative to the folder of the list, so the reference still holds when the list and its
        // pictures folder are moved together.
        c.picture = picturesName + "/" + file;
    }
    // The added "/." makes the pictures folder itself the one to sync. This comes before the list
    // is written, so that a list on disk does not name pictures whose directory entries could
    // still be lost in a crash.
    if (!journal_parts::sync_folder_of(pictures + "/."))
        return fail("could not sync the folder " + pictures + " (" + std::strerror(errno) + ")");

    std::string text;
    // The writers get listed rather than contacts, as they need the picture paths set above.
    switch (format) {
    case Format::Csv: text = contacts_csv_text(listed); break;
    case Format::GeoJson: text = geojson_text(listed); break;
    case Format::Kml: text = kml_text(listed, stem); break;
    // Unknown was refused at the start, so this case is not reached.
    case Format::Unknown: break;
    }
    std::string why;
    if (!write_output_file(path, std::vector<unsigned char>(text.begin(), text.end()), surveyFd,
                           surveyPath, &why))
        return fail("The contacts could not be exported: " + why + ".");
    // Syncing the folder is what makes a new directory entry last through a crash. A failure here
    // is reported even though the list itself has been written.
    if (!journal_parts::sync_folder_of(path))
        return fail("could not sync the folder of " + path + " (" + std::strerror(errno) + ")");
    return true;
}
