// Exporting contacts: GeoJSON read back with nlohmann-json, KML with
// libxml2, pictures with libpng against the survey's own samples, and the
// survey and its journal untouched by every contact action.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include "contacts/contact.h"
#include "contacts/contactFiles.h"
#include "contacts/csv.h"
#include "display/grey.h"
#include "harness/temp_dir.h"
#include "sonarfile/layout.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"
#include "undo/journal.h"

namespace {

// Binary mode keeps line ends and control bytes as stored, so two results can be compared byte for
// byte. A file that cannot be opened reads as an empty string, not as an error.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses lstat, so a symbolic link counts by its own name even when its target is gone. A false
// result therefore means that no file, folder or link holds the name.
bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A survey on disk, open read-write as the viewer holds it, with a journal
// beside it as an edit leaves one.
struct Survey {
    TempDir dir;
    std::string path, journal;
    // Owned by this object and closed in its destructor. Pass a Survey by reference, since a copy
    // would close the same descriptor a second time.
    int fd = -1;
    SurveyLayout layout;
    explicit Survey(SonarFileOptions o)
    {
        path = dir.file("line 7.son");
        std::string error;
        // Non-fatal checks are used here because gtest's ASSERT macros return from the function,
        // which a constructor does not allow.
        EXPECT_EQ(write_sonar_file(path.c_str(), o, &error), 0) << error;
        fd = open(path.c_str(), O_RDWR);
        // The probe reads the layout through the descriptor, so the file must be written and
        // opened first. Later calls that measure or export take this fd and layout as a pair.
        SurveyProbe p = probe_survey(fd, o.fileType, 0);
        EXPECT_EQ(p.status, PROBE_OK);
        layout = p.layout;
        journal = journal_beside(path);
        // The stream is a temporary: it is flushed and closed at the end of this statement, so a
        // test can read the journal at once. Tests only compare these bytes before and after.
        std::ofstream(journal, std::ios::binary) << "QVUNDO1\n(the journal's records)";
    }
    // The body of a destructor runs before the members are destroyed, so the descriptor is closed
    // before TempDir goes.
    ~Survey() { close(fd); }
};

// Type and seed are fixed here, so tests using this kind of survey differ only in samples per ping
// and in number of pings.
SonarFileOptions talven(int samples, int pings)
{
    SonarFileOptions o;
    o.fileType = FT_TALVEN;
    o.samples = samples;
    o.pings = pings;
    o.seed = 11;
    return o;
}

// Three contacts: one at the top left corner of the file, one in the
// middle with awkward text, one at the bottom right; the last has no
// position.
std::vector<Contact> measured(const Survey &s, long long pings, long long samples)
{
    std::vector<Contact> list;
    // With 64 pings and 1024 samples the three places are (0, 0), (32, 532) and (63, 1023). The
    // second name holds characters special to XML, HTML and CSV, and the third holds a slash,
    // which cannot stand in a file name.
    struct At {
        long long ping, sample;
        const char *name, *note;
    };
    const At at[] = {
        {0, 0, "C001", "corner"},
        {pings / 2, samples / 2 + 20, "Wreck <\"A\"> & 'B', 2", "line one\nline two, \"quoted\""},
        {pings - 1, samples - 1, "C/003", ""},
    };
    for (const At &a : at) {
        Contact c;
        // The two -1 arguments give no second point, so the contact has no length or width; the
        // GeoJSON test expects null for both. EXPECT is needed because this function returns a
        // value.
        EXPECT_TRUE(measure_contact(s.fd, s.layout, -123.0f, a.ping, a.sample, -1, -1, &c));
        c.name = a.name;
        c.note = a.note;
        c.survey = "line 7.son";
        list.push_back(c);
    }
    // Cleared after measuring, so the last contact keeps its ranges and sensor position and lacks
    // only its own position. The GeoJSON null geometry and the count of two KML placemarks depend
    // on this.
    list[2].latitude.reset();
    list[2].longitude.reset();
    return list;
}

// Reads a PNG back with libpng: 8-bit grey only.
bool read_png(const std::string &path, int *width, int *height, std::vector<unsigned char> *grey)
{
    png_image image;
    // libpng's simplified API requires a zeroed structure with its version set before the read
    // begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // At this point the format describes the file itself. Checking it matters because the
    // finishing call would convert to whatever format is asked for, and a colour or 16-bit picture
    // would pass as grey. Leaving early needs png_image_free, since the finishing call that
    // otherwise releases the reader is not reached.
    if (image.format != PNG_FORMAT_GRAY) {
        png_image_free(&image);
        return false;
    }
    *width = (int)image.width;
    *height = (int)image.height;
    // One byte per pixel, and a row stride of 0 below means rows without padding, so the pixel at
    // (row, col) lies at row * width + col.
    grey->resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, grey->data(), 0, nullptr) != 0;
}

// The grey level the viewer shows a sample of the file as, the slow
// obvious way: the sample's own bytes read alone, its grey cell by the
// screen's rule, the ramp's grey of that cell.
int expected_grey(int fd, const SurveyLayout &l, long long fileSize, long long ping,
                  long long sample, int portShift, int stbdShift)
{
    // Places outside the file are black. The sample check also stops a column past a ping's edge
    // from being read out of the neighbouring ping.
    if (ping < 0 || ping >= l.ping_count(fileSize) || sample < 0 || sample >= l.datasize)
        return 0;
    unsigned value;
    if (l.bitsPerPixel == 16) {
        unsigned char b[2];
        EXPECT_EQ(pread(fd, b, 2, l.samples_at(ping) + 2 * sample), 2);
        // Low byte first, with the top bit dropped. Bytes 0x34 0x92 make 0x9234, which is masked
        // to 0x1234, or 4660. A shift of 5 then gives 145, and a shift of 3 gives 582.
        unsigned raw = (b[0] | b[1] << 8) & 0x7FFF;
        // The first half is starboard in these files.
        raw >>= sample < l.datasize / 2 ? stbdShift : portShift;
        // Too large a value is held at 255 rather than wrapped: the 582 above becomes 255, while
        // 145 stays.
        value = raw > 255 ? 255 : raw;
    } else {
        unsigned char b;
        EXPECT_EQ(pread(fd, &b, 1, l.samples_at(ping) + sample), 1);
        value = b;
    }
    // Values 0 to 255 fall on cells 192 to 255, rounded down. For 145, 145 * 63 / 255 is 35, so
    // the cell is 227 and the grey is 4 * 35 = 140. The last cell is a case of its own: the
    // formula would give 252, but it shows as full white, 255.
    int cell = 192 + (int)(value * 63 / 255);
    return cell == 255 ? 255 : 4 * (cell - 192);
}

TEST(ContactExport, GeoJsonReadsBackAsAFeatureCollectionOfEveryField)
{
    Survey s(talven(1024, 64));
    const std::vector<Contact> list = measured(s, 64, 1024);
    const std::string out = s.dir.file("day one.geojson");
    std::string error;
    ASSERT_TRUE(export_contacts(out, list, s.fd, s.layout, GreySettings{}, &error)) << error;

    nlohmann::json doc = nlohmann::json::parse(slurp(out));
    EXPECT_EQ(doc["type"], "FeatureCollection");
    // Fatal, because the loop indexes both sequences by the same i.
    ASSERT_EQ(doc["features"].size(), list.size());
    for (size_t i = 0; i < list.size(); i++) {
        SCOPED_TRACE(i);
        const Contact &c = list[i];
        const nlohmann::json &f = doc["features"][i];
        EXPECT_EQ(f["type"], "Feature");
        if (c.latitude) {
            EXPECT_EQ(f["geometry"]["type"], "Point");
            // Longitude comes first in GeoJSON coordinates. The comparison is exact, so the export
            // must write enough digits for each double to read back unchanged.
            EXPECT_EQ(f["geometry"]["coordinates"][0].get<double>(), *c.longitude);
            EXPECT_EQ(f["geometry"]["coordinates"][1].get<double>(), *c.latitude);
        } else {
            EXPECT_TRUE(f["geometry"].is_null());
        }
        const nlohmann::json &p = f["properties"];
        EXPECT_EQ(p["name"], c.name);
        EXPECT_EQ(p["note"], c.note);
        EXPECT_EQ(p["survey"], c.survey);
        EXPECT_EQ(p["ping"].get<long long>(), c.ping);
        EXPECT_EQ(p["side"], c.side == ContactSide::Port ? "port" : "starboard");
        EXPECT_EQ(p["sample"].get<long long>(), c.sample);
        // These optionals are dereferenced without a check, so measured() has to leave them set,
        // even for the contact whose position it clears.
        EXPECT_EQ(p["slant_range_m"].get<double>(), *c.slantRange);
        EXPECT_EQ(p["ground_range_m"].get<double>(), *c.groundRange);
        EXPECT_EQ(p["altitude_m"].get<double>(), *c.altitude);
        EXPECT_EQ(p["heading_deg"].get<double>(), *c.heading);
        EXPECT_EQ(p["time_utc"], c.time);
        EXPECT_EQ(p["sensor_latitude_deg"].get<double>(), *c.sensorLatitude);
        EXPECT_EQ(p["sensor_longitude_deg"].get<double>(), *c.sensorLongitude);
        if (c.latitude)
            EXPECT_EQ(p["latitude_deg"].get<double>(), *c.latitude);
        else
            EXPECT_TRUE(p["latitude_deg"].is_null());
        EXPECT_TRUE(p["length_m"].is_null());
        EXPECT_TRUE(p["width_m"].is_null());
        // Each contact's picture, beside the export.
        const std::string picture = p["picture"];
        // The folder takes the export's name without its ending, plus "_pictures": 16 characters
        // here. The path is relative to the export's folder, which is why it is joined to the
        // temporary folder below.
        EXPECT_EQ(picture.substr(0, 16), "day one_pictures");
        EXPECT_TRUE(exists(s.dir.file(picture.c_str()))) << picture;
    }
    // The slash of "C/003" becomes an underscore, so the picture stays directly in the pictures
    // folder instead of asking for a subfolder "C".
    EXPECT_EQ(doc["features"][2]["properties"]["picture"], "day one_pictures/C_003.png");
}

TEST(ContactExport, KmlIsValidXmlWithAPlacemarkForEveryPositionedContact)
{
    Survey s(talven(512, 64));
    const std::vector<Contact> list = measured(s, 64, 512);
    // The upper-case ending checks that the format is chosen without regard to case.
    const std::string out = s.dir.file("wrecks.KML");
    std::string error;
    ASSERT_TRUE(export_contacts(out, list, s.fd, s.layout, GreySettings{}, &error)) << error;

    // Returns null when the text is not well-formed XML. XML_PARSE_NONET keeps the parser from
    // fetching anything over the network.
    xmlDocPtr doc = xmlReadFile(out.c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << slurp(out);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    ASSERT_STREQ((const char *)root->name, "kml");
    ASSERT_NE(root->ns, nullptr);
    EXPECT_STREQ((const char *)root->ns->href, "http://www.opengis.net/kml/2.2");
    xmlXPathContextPtr xp = xmlXPathNewContext(doc);
    // XPath 1.0 has no default namespace: an unprefixed name would match no KML element, so the
    // queries need a prefix bound to the document's namespace.
    xmlXPathRegisterNs(xp, BAD_CAST "k", BAD_CAST "http://www.opengis.net/kml/2.2");
    xmlXPathObjectPtr marks = xmlXPathEvalExpression(BAD_CAST "//k:Placemark", xp);
    ASSERT_NE(marks, nullptr);
    ASSERT_EQ(xmlXPathNodeSetGetLength(marks->nodesetval), 2);  // the third has no position
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const Contact &c = list[i];
        // Makes this placemark the context node, so that relative paths such as "k:name" look
        // inside it alone. It must be set before text() is called.
        xp->node = xmlXPathNodeSetItem(marks->nodesetval, i);
        // Gives the content of the single node at the path, or an empty string when there is none
        // or more than one. libxml2 has already undone one level of escaping, and the content is
        // copied before its buffer is freed.
        auto text = [&](const char *path) {
            xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST path, xp);
            std::string out;
            if (r && xmlXPathNodeSetGetLength(r->nodesetval) == 1) {
                xmlChar *t = xmlNodeGetContent(xmlXPathNodeSetItem(r->nodesetval, 0));
                out = (const char *)t;
                xmlFree(t);
            }
            xmlXPathFreeObject(r);
            return out;
        };
        EXPECT_EQ(text("k:name"), c.name);
        double lon = 0, lat = 0;
        ASSERT_EQ(std::sscanf(text("k:Point/k:coordinates").c_str(), "%lf,%lf", &lon, &lat), 2);
        EXPECT_EQ(lon, *c.longitude);
        EXPECT_EQ(lat, *c.latitude);
        // The description is HTML: the fields, the note as written, the
        // picture; read as HTML once more, the name's markup is text.
        const std::string description = text("k:description");
        // One level of escaping is gone by now, so the export's own tags appear as real markup and
        // can be searched for literally.
        EXPECT_NE(description.find("<img src=\"wrecks_pictures/"), std::string::npos)
            << description;
        EXPECT_NE(description.find("<th>ping</th><td>" + std::to_string(c.ping) + "</td>"),
                  std::string::npos);
        if (i == 1) {
            // The name's special characters are still entities after the XML was decoded, which
            // shows that they were escaped for HTML separately from the escaping for XML.
            EXPECT_NE(description.find("Wreck &lt;&quot;A&quot;&gt; &amp; &apos;B&apos;, 2"),
                      std::string::npos)
                << description;
            EXPECT_NE(description.find("line one\nline two"), std::string::npos);
        }
    }
    // The node set points into the document, so it is freed before the document is.
    xmlXPathFreeObject(marks);
    xmlXPathFreeContext(xp);
    xmlFreeDoc(doc);
}

TEST(ContactExport, CsvExportIsTheListWithItsPictures)
{
    Survey s(talven(512, 32));
    const std::vector<Contact> list = measured(s, 32, 512);
    const std::string out = s.dir.file("list.csv");
    std::string error;
    ASSERT_TRUE(export_contacts(out, list, s.fd, s.layout, GreySettings{}, &error)) << error;
    ContactList back = parse_contacts_csv(slurp(out));
    ASSERT_FALSE(back.readOnly) << back.problem;
    ASSERT_EQ(back.contacts.size(), 3u);
    // The contacts passed in carry no picture; the export fills in that column. Comparing both
    // lists as CSV text checks every column at once, including the empty position cells of the
    // third contact.
    std::vector<Contact> expected = list;
    expected[0].picture = "list_pictures/C001.png";
    // Each space, quote and punctuation mark becomes one underscore: three between "Wreck" and
    // "A", six between "A" and "B", three before "2".
    expected[1].picture = "list_pictures/Wreck___A______B___2.png";
    expected[2].picture = "list_pictures/C_003.png";
    EXPECT_EQ(contacts_csv_text(back.contacts), contacts_csv_text(expected));
}

// Each picture read back with libpng is the file's samples around its
// contact, grey for grey, black past the ping's edges and the file's ends.
TEST(ContactExport, PicturesAreTheSurveysSamplesAsTheViewerShowsThem)
{
    struct Case {
        const char *what;
        SonarFileOptions o;
        GreySettings grey;
    };
    SonarFileOptions qmips;
    qmips.fileType = FT_QMIPS;
    qmips.bitsPerPixel = 16;
    qmips.samples = 600;
    qmips.pings = 100;
    qmips.seed = 5;
    GreySettings shifts;
    shifts.portBitShift = 3;
    shifts.stbdBitShift = 5;
    const Case cases[] = {
        {"talven 8-bit", talven(1024, 200), GreySettings{}},
        {"qmips 16-bit with shifts by side", qmips, shifts},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Survey s(k.o);
        const long long fileSize = file_size_bytes(s.fd);
        const long long pings = s.layout.ping_count(fileSize);
        std::vector<Contact> list;
        // A picture starts 64 pings and 64 samples before its contact. The corners therefore run
        // off the file on two sides each. The second place straddles the middle of the ping:
        // columns 0 to 66 lie in the first half and the rest in the second, so both shifts appear
        // in one picture. The last begins exactly at sample 0, and with 100 pings it runs past the
        // end after row 93.
        const long long at[][2] = {{0, 0},
                                   {pings / 2, s.layout.datasize / 2 - 3},
                                   {pings - 1, s.layout.datasize - 1},
                                   {70, 64}};
        for (const auto &a : at) {
            Contact c;
            // Plain names such as "P0" need no replaced characters, so the picture's file name
            // below can be built straight from the contact's name.
            c.name = "P" + std::to_string(list.size());
            c.ping = a[0];
            c.sample = a[1];
            list.push_back(c);
        }
        const std::string out = s.dir.file("pics.csv");
        std::string error;
        ASSERT_TRUE(export_contacts(out, list, s.fd, s.layout, k.grey, &error)) << error;
        for (const Contact &c : list) {
            SCOPED_TRACE(c.name);
            int width = 0, height = 0;
            std::vector<unsigned char> grey;
            ASSERT_TRUE(read_png(s.dir.file(("pics_pictures/" + c.name + ".png").c_str()), &width,
                                 &height, &grey));
            ASSERT_EQ(width, 128);
            ASSERT_EQ(height, 128);
            int mismatches = 0;
            for (int row = 0; row < 128; row++)
                for (int col = 0; col < 128; col++) {
                    // The contact itself sits at row 64, column 64; rows step through pings and
                    // columns through samples.
                    int want = expected_grey(s.fd, s.layout, fileSize, c.ping - 64 + row,
                                             c.sample - 64 + col, k.grey.portBitShift,
                                             k.grey.stbdBitShift);
                    // The counter advances only on a mismatch, and only the first five are
                    // reported in detail, so a wholly wrong picture does not flood the log while
                    // the total stays exact.
                    if (grey[(size_t)row * 128 + col] != want && mismatches++ < 5)
                        ADD_FAILURE() << "row " << row << " col " << col << ": "
                                      << (int)grey[(size_t)row * 128 + col] << " for " << want;
                }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(ContactExport, NeverWritesOverTheSurveyOrItsJournal)
{
    Survey s(talven(512, 32));
    const std::vector<Contact> list = measured(s, 32, 512);
    // Taken before any export is tried, as the reference for the comparisons below.
    const std::string survey = slurp(s.path), journal = slurp(s.journal);
    // A hard link and a symbolic link to the survey, one to the journal.
    const std::string hard = s.dir.file("copy.csv"), soft = s.dir.file("link.kml"),
                      toJournal = s.dir.file("journal.geojson");
    // A hard link has its own path and is no symbolic link, so neither comparing names nor
    // resolving links can tell that it is the survey; the file's identity has to be compared.
    ASSERT_EQ(link(s.path.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(s.path.c_str(), soft.c_str()), 0);
    ASSERT_EQ(link(s.journal.c_str(), toJournal.c_str()), 0);
    struct Case {
        std::string path;
        const char *says;
    };
    // The three links carry endings the export accepts, so their refusal must come from what they
    // point at. The last two are refused for their ending, and the message has to list the
    // accepted ones.
    const Case cases[] = {
        {hard, "open survey"},
        {soft, "open survey"},
        {toJournal, "undo journal"},
        {s.dir.file("list.txt"), ".csv, .geojson"},
        {s.dir.file("noextension"), ".csv, .geojson"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        std::string error;
        EXPECT_FALSE(export_contacts(k.path, list, s.fd, s.layout, GreySettings{}, &error));
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
    }
    // A refusal has to come before the pictures folder is made, otherwise "list.txt" would leave
    // one behind.
    EXPECT_FALSE(exists(s.dir.file("list_pictures")));
    EXPECT_EQ(slurp(s.path), survey);
    EXPECT_EQ(slurp(s.journal), journal);

    // A survey that is itself named like a contact's picture in the
    // pictures folder is refused there too.
    mkdir(s.dir.file("x_pictures").c_str(), 0777);
    // Here the export's own path is harmless and only the first contact's picture would land on
    // the survey, so the picture paths need the same check as the export file.
    ASSERT_EQ(link(s.path.c_str(), s.dir.file("x_pictures/C001.png").c_str()), 0);
    std::string error;
    EXPECT_FALSE(export_contacts(s.dir.file("x.csv"), list, s.fd, s.layout, GreySettings{}, &error));
    EXPECT_NE(error.find("open survey"), std::string::npos) << error;
    EXPECT_EQ(slurp(s.path), survey);
}

// The survey's own contact list is no export target either, under its
// name or through a link: it stays as the viewer saved it, and no
// pictures folder is made for it.
TEST(ContactExport, NeverWritesOverTheSurveysContactList)
{
    Survey s(talven(512, 32));
    const std::vector<Contact> list = measured(s, 32, 512);
    const std::string listPath = contacts_path(s.path);
    std::string error;
    // The list has to exist before the export is tried, so that there are saved bytes to protect
    // and a target for the link.
    ASSERT_TRUE(save_contacts(listPath, list, &error)) << error;
    const std::string saved = slurp(listPath);
    const std::string soft = s.dir.file("mine.csv");
    ASSERT_EQ(symlink(listPath.c_str(), soft.c_str()), 0);
    for (const std::string &target : {listPath, soft}) {
        SCOPED_TRACE(target);
        // Keeps the message of the first target from satisfying the check for the second.
        error.clear();
        EXPECT_FALSE(export_contacts(target, list, s.fd, s.layout, GreySettings{}, &error));
        EXPECT_NE(error.find("is the contact list of the open survey"), std::string::npos)
            << error;
    }
    EXPECT_EQ(slurp(listPath), saved);
    // Dropping the four characters of ".csv" gives the stem from which the export would name its
    // pictures folder.
    EXPECT_FALSE(exists(listPath.substr(0, listPath.size() - 4) + "_pictures"));
    EXPECT_FALSE(exists(s.dir.file("mine_pictures")));
    // Another list of the same columns beside it is an export like any.
    EXPECT_TRUE(export_contacts(s.dir.file("other.contacts.csv"), list, s.fd, s.layout,
                                GreySettings{}, &error))
        << error;
}

// Every contact action leaves the survey and its journal as they were,
// byte for byte: measuring, saving and loading the list, exporting it in
// each format.
TEST(ContactActions, LeaveTheSurveyAndItsJournalByteForByte)
{
    Survey s(talven(1024, 64));
    const std::string survey = slurp(s.path), journal = slurp(s.journal);
    std::vector<Contact> list = measured(s, 64, 1024);
    Contact dragged;
    // Unlike the contacts from measured(), this one has a second point, at ping 40 and sample 900,
    // so the measuring of a dragged contact is covered too.
    ASSERT_TRUE(measure_contact(s.fd, s.layout, -123.0f, 3, 10, 40, 900, &dragged));
    // A contact needs a name of its own, as a list with a missing or repeated name does not load.
    // "C001" is taken, so this one becomes "C002".
    dragged.name = next_contact_name(list);
    list.push_back(dragged);
    std::string error;
    const std::string sidecar = contacts_path(s.path);
    EXPECT_EQ(sidecar, s.path + ".contacts.csv");
    ASSERT_TRUE(save_contacts(sidecar, list, &error)) << error;
    // The exports below use the list as read back from disk, so saving, loading and exporting run
    // as one chain.
    ContactList back = load_contacts(sidecar);
    ASSERT_EQ(back.contacts.size(), list.size());
    // The three targets named "a" share the folder "a_pictures", so the later exports also have to
    // succeed where pictures already exist. "b.json" covers the second ending for GeoJSON.
    for (const char *name : {"a.csv", "a.geojson", "b.json", "a.kml"})
        ASSERT_TRUE(export_contacts(s.dir.file(name), back.contacts, s.fd, s.layout, GreySettings{},
                                    &error))
            << error;
    // Compared only after the last action, so a change made by any step above would show here.
    EXPECT_EQ(slurp(s.path), survey);
    EXPECT_EQ(slurp(s.journal), journal);
}

}  // namespace
