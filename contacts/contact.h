// Contacts: the targets an analyst marks on a survey (a wreck, a boulder,
// a pipe, debris), each with where it lies, its size and a picture, kept
// in a list beside the survey and handed on as a spreadsheet or a map
// layer. Nothing here touches the X server; the zoom window's marking mode
// and the contacts window are toolkit code around these functions.
//
// A contact points at one sample of the file: ping `ping` (counted from 0
// in file order, as Go to Ping counts), sample `sample` of that ping's
// samples as the screen shows them from left to right (0 to samples - 1,
// both sides together; for the fixed-record types that is their order in
// the file, for XTF the port channel's samples and then the starboard's). Everything else of the record is measured from that sample
// and its ping's header when the contact is marked, and kept as measured:
// a later change of the central longitude or of the altitude does not
// move a contact already recorded.
#ifndef QUORVIN_CONTACTS_CONTACT_H
#define QUORVIN_CONTACTS_CONTACT_H

#include <optional>
#include <string>
#include <vector>

struct SurveyLayout;
struct GreySettings;

enum class ContactSide { Port, Starboard };

// One row of the contact list. Optional fields are empty where the file
// type does not carry the quantity (no navigation in RASTER and undefined
// files; no time in QMIPS) or where the sizes do not allow it (no swath
// width known).
struct Contact {
    std::string name;     // unique within the survey; "C001", "C002", ... by default
    std::string note;     // free text; may hold commas, quotes and newlines
    std::string survey;   // file name of the survey, without its folder
    long long ping = 0;
    ContactSide side = ContactSide::Port;
    long long sample = 0;
    std::optional<double> slantRange;   // metres from the sensor along the beam
    std::optional<double> groundRange;  // metres across the track, flat sea floor
    std::optional<double> altitude;     // metres above the sea floor
    std::optional<double> heading;      // degrees clockwise from north
    std::string time;                   // the ping's time, UTC, ISO 8601; empty where none
    // Decimal degrees, north and east positive, as the telemetry read-out
    // gives them (TALVEN: the survey's UTM positions projected back on the
    // Clarke 1866 ellipsoid, no datum shift applied; XTF: as the file
    // states them, moved along the WGS84 geodesic).
    std::optional<double> sensorLatitude, sensorLongitude;
    std::optional<double> latitude, longitude;  // of the contact itself
    std::optional<double> length, width;  // metres; dragged contacts only
    std::string picture;                  // file name of its picture in an export
};

// Where a contact list lives: SURVEY.contacts.csv beside the survey when
// that folder can be written, else in the state folder the undo journal
// uses, under the same escaped name the journal takes there.
std::string contacts_path(const std::string &survey);

// What reading a contact list found. A list that cannot be read whole is
// never written over: `readOnly` is set, `badLine` says which line (from
// 1) is wrong and `problem` says how, for the user.
struct ContactList {
    std::vector<Contact> contacts;
    bool readOnly = false;
    long long badLine = 0;
    std::string problem;
};

// Reads the list at `path`. A missing file is an empty, writable list.
ContactList load_contacts(const std::string &path);

// Writes the whole list to `path`: a temporary file in the same folder,
// written, synced, renamed over the old list, and the folder synced; a
// failure at any step leaves the old list as it was. False with *error
// set (a sentence for the user) on failure.
bool save_contacts(const std::string &path, const std::vector<Contact> &contacts,
                   std::string *error);

// How long a save's new list may lie beside the old one before it counts
// as left behind: a save takes a moment, and one under way (in another
// viewer of the same survey) is never taken from under it.
constexpr int kStraySaveAge = 60;

// Removes the new lists a save of the list at `listPath` left behind when
// the viewer was stopped after writing one and before renaming it into
// place: plain files in the list's folder named exactly as save_contacts
// names them (the list's file name, a dot and six letters or digits) and
// last changed more than kStraySaveAge seconds before `now`. Such a file
// holds a change that was never reported saved, perhaps only half written;
// the list itself is whole. Nothing else is touched: not the list, not a
// folder or link of that name, not another survey's. Returns how many
// files it removed.
int remove_stray_saves(const std::string &listPath, long long now);

// The first free default name: "C001", "C002", ... (more digits past 999).
std::string next_contact_name(const std::vector<Contact> &contacts);

// Measures a contact at sample `sample` of ping `ping` of the survey open
// on fd (read only, never written) with layout `layout`; `clon` is the
// central longitude the telemetry read-out converts UTM positions with.
// For a dragged contact, (ping, sample) and (endPing, endSample) are two
// opposite corners of the rectangle: the contact lies at its middle (ping
// and sample halfway, rounded down) and the corners give its length and
// width; pass endPing < 0 for a point contact. Fills every field but name,
// note, survey and picture. False when a ping or sample lies outside the
// file or a ping's header cannot be read.
//
// The rules, per file type:
//   - the position is the telemetry read-out's for the pixel showing the
//     sample (telemetry/readout.h: the sensor's UTM position moved across
//     the track, projected back about clon), worked out at the sample
//     itself in full precision; the sensor's is the same rule at the track;
//   - slant range is the distance across from the sensor by which that
//     rule moves the position; ground range sqrt(max(0, slant^2 - alt^2));
//   - length: the distance along the ground between the sensors of the
//     two corner pings (PROJ's geodesic); width: between the corners'
//     ground ranges, one each side of the track adding up.
// TALVEN has all of them (a ping of swath width 0 or below no range or
// contact position, a year field outside 0 to 1099 no time). XTF has all
// of them by the XTF read-out's rules (telemetry/xtfReadout.h): the slant
// range of the sample's middle from its channel's own range, the position
// that ground range along the WGS84 geodesic square to the heading, the
// ping's altitude, heading and time to the hundredth of a second. RASTER and
// undefined files have a slant range where a swath width was given and
// nothing else; QMIPS files (no swath width, time or position the viewer
// reads) only ping, side and sample.
bool measure_contact(int fd, const SurveyLayout &layout, float clon, long long ping,
                     long long sample, long long endPing, long long endSample, Contact *out);

// Exports the list to `path` in the format its extension names (.csv,
// .geojson or .json, .kml), with a folder NAME_pictures/ beside it holding
// one PNG picture a contact (128 x 128 samples at full resolution centred
// on the contact, black past the ping's edges, grey as the viewer shows
// them with the settings given: the present bit shifts). Never writes over
// the survey (surveyFd) or its journal. False with *error set on failure.
bool export_contacts(const std::string &path, const std::vector<Contact> &contacts, int surveyFd,
                     const SurveyLayout &layout, const GreySettings &grey, std::string *error);

#endif
