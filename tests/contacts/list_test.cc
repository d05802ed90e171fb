// The contact list beside a survey: where it lives, its text read back
// exactly, lists that cannot be read left alone and read-only, and the
// old list kept whole when a save is cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "contacts/contact.h"
#include "contacts/contactFiles.h"
#include "contacts/csv.h"
#include "harness/temp_dir.h"
#include "undo/journal.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A contact with every field set, each to a value of its own.
Contact full_contact()
{
    Contact c;
    c.name = "C001";
    c.note = "wreck";
    c.survey = "line7.tal";
    c.ping = 1234;
    c.side = ContactSide::Starboard;
    c.sample = 77;
    c.slantRange = 45.123456789012345;
    c.groundRange = 41.0 / 3.0;
    c.altitude = 12.5f;
    c.heading = 359.99999999999994;
    c.time = "1996-04-09T06:00:00Z";
    c.sensorLatitude = 36.146528377123456;
    c.sensorLongitude = -122.99888842870001;
    c.latitude = 0.1;
    c.longitude = -179.99999999999997;
    c.length = 1e-7;
    c.width = 123456789.125;
    c.picture = "export_pictures/C001.png";
    return c;
}

void expect_same(const Contact &a, const Contact &b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.note, b.note);
    EXPECT_EQ(a.survey, b.survey);
    EXPECT_EQ(a.ping, b.ping);
    EXPECT_EQ(a.side, b.side);
    EXPECT_EQ(a.sample, b.sample);
    EXPECT_EQ(a.slantRange, b.slantRange);
    EXPECT_EQ(a.groundRange, b.groundRange);
    EXPECT_EQ(a.altitude, b.altitude);
    EXPECT_EQ(a.heading, b.heading);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.sensorLatitude, b.sensorLatitude);
    EXPECT_EQ(a.sensorLongitude, b.sensorLongitude);
    EXPECT_EQ(a.latitude, b.latitude);
    EXPECT_EQ(a.longitude, b.longitude);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.picture, b.picture);
}

TEST(ContactCsv, EveryFieldReadsBackExactlyWhateverTheTextHolds)
{
    std::vector<Contact> list;
    const char *awkward[] = {
        "plain",
        "with, comma",
        "with \"quotes\" inside",
        "line one\nline two",
        "crlf\r\ninside",
        "\"",
        " leading and trailing space ",
        "ünïcode ✓",
        ",,,",
    };
    int k = 0;
    for (const char *text : awkward) {
        Contact c = full_contact();
        c.name = std::string(text) + " #" + std::to_string(k++);
        c.note = text;
        c.survey = text;
        list.push_back(c);
    }
    // Absent optional fields stay absent; port side; ping 0.
    Contact bare;
    bare.name = "bare";
    bare.side = ContactSide::Port;
    list.push_back(bare);

    TempDir dir;
    const std::string path = dir.file("s.tal.contacts.csv");
    std::string error;
    ASSERT_TRUE(save_contacts(path, list, &error)) << error;
    ContactList back = load_contacts(path);
    ASSERT_FALSE(back.readOnly) << back.problem << " at line " << back.badLine;
    ASSERT_EQ(back.contacts.size(), list.size());
    for (size_t i = 0; i < list.size(); i++) {
        SCOPED_TRACE(list[i].name);
        expect_same(back.contacts[i], list[i]);
    }
}

TEST(ContactCsv, HeaderUnitsEmptyCellsAndPositionDecimals)
{
    Contact c;
    c.name = "C002";
    c.ping = 5;
    c.sample = 9;
    c.latitude = 12.5;    // written with 7 decimals, though fewer would do
    c.longitude = -3.0;
    c.slantRange = 12.5;  // other numbers as short as they read back
    const std::string text = contacts_csv_text({c});
    const std::string header =
        "name,note,survey,ping,side,sample,slant_range_m,ground_range_m,altitude_m,"
        "heading_deg,time_utc,sensor_latitude_deg,sensor_longitude_deg,latitude_deg,"
        "longitude_deg,length_m,width_m,picture\r\n";
    EXPECT_EQ(text, header + "C002,,,5,port,9,12.5,,,,,,,12.5000000,-3.0000000,,,\r\n");
}

TEST(ContactCsv, NumbersNeedingMoreDigitsGetThem)
{
    for (double v : {0.1, 1.0 / 3.0, 36.146528377123456, -179.99999999999997, 1e-300, 6.02e23})
        EXPECT_EQ(std::strtod(exact_number_text(v).c_str(), nullptr), v) << v;
    for (double v : {0.0, 0.1, 1.0 / 3.0, 36.146528377123456, -179.99999999999997, 89.5}) {
        const std::string at7 = exact_number_text(v, 7);
        EXPECT_EQ(std::strtod(at7.c_str(), nullptr), v) << v;
        EXPECT_GE(at7.size() - at7.find('.') - 1, 7u) << at7;
    }
}

TEST(ContactList, AMissingFileIsAnEmptyWritableList)
{
    TempDir dir;
    ContactList list = load_contacts(dir.file("none.contacts.csv"));
    EXPECT_TRUE(list.contacts.empty());
    EXPECT_FALSE(list.readOnly);
    EXPECT_EQ(list.badLine, 0);
}

// Lists a hand or another program may have spoiled: each is refused at the
// line where its bad row starts, and is never written over.
TEST(ContactList, ABadRowMakesTheListReadOnlyAndIsNeverWrittenOver)
{
    const std::string header = contacts_csv_text({});
    const std::string good = "C001,\"two\nlines\",s,1,port,2,,,,,,,,,,,,\r\n";
    struct Case {
        const char *what;
        std::string text;
        long long line;
        const char *says;  // a word the problem must hold
    };
    const Case cases[] = {
        {"wrong columns", "name,note\r\nC001,x\r\n", 1, "columns"},
        {"no header", "", 1, "header"},
        {"too few cells", header + good + "C002,,s,1,port\r\n", 4, "cells"},
        {"ping not a number", header + good + "C002,,s,x1,port,2,,,,,,,,,,,,\r\n", 4, "ping"},
        {"negative sample", header + "C002,,s,1,port,-2,,,,,,,,,,,,\r\n", 2, "sample"},
        {"bad side", header + "C002,,s,1,aft,2,,,,,,,,,,,,\r\n", 2, "side"},
        {"range not a number", header + good + "C002,,s,1,port,2,12m,,,,,,,,,,,\r\n", 4,
         "slant_range_m"},
        {"infinite latitude", header + "C002,,s,1,port,2,,,,,,,,inf,,,,\r\n", 2, "latitude"},
        {"unclosed quote", header + good + "C002,\"open,s,1,port,2,,,,,,,,,,,,\r\n", 4,
         "never closed"},
        {"stray quote", header + "C0\"02,,s,1,port,2,,,,,,,,,,,,\r\n", 2, "quote"},
        {"name used twice", header + good + "C001,,s,1,port,2,,,,,,,,,,,,\r\n", 4, "twice"},
        {"no name", header + ",,s,1,port,2,,,,,,,,,,,,\r\n", 2, "name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("s.contacts.csv");
        spit(path, c.text);
        ContactList list = load_contacts(path);
        EXPECT_TRUE(list.readOnly);
        EXPECT_EQ(list.badLine, c.line);
        EXPECT_NE(list.problem.find(c.says), std::string::npos) << list.problem;

        std::string error;
        EXPECT_FALSE(save_contacts(path, {full_contact()}, &error));
        EXPECT_NE(error.find("not written over"), std::string::npos) << error;
        EXPECT_EQ(slurp(path), c.text);
    }
}

TEST(ContactList, OtherProgramsLineEndsAndByteOrderMarkRead)
{
    const std::string lf = "\xEF\xBB\xBF" + contacts_csv_text({}).substr(0, contacts_csv_text({}).size() - 2) +
                           "\nC001,,s,1,starboard,2,,,,,,,,,,,,\n\nC002,,s,3,port,4,1.5,,,,,,,,,,,";
    ContactList list = parse_contacts_csv(lf);
    ASSERT_FALSE(list.readOnly) << list.problem;
    ASSERT_EQ(list.contacts.size(), 2u);
    EXPECT_EQ(list.contacts[0].side, ContactSide::Starboard);
    EXPECT_EQ(list.contacts[1].slantRange, 1.5);
}

TEST(ContactList, SavingRefusesANameNotOfAContactList)
{
    TempDir dir;
    const std::string survey = dir.file("line.tal");
    spit(survey, "survey bytes");
    std::string error;
    for (const std::string &path : {survey, survey + ".undo", dir.file(".contacts.csv")}) {
        EXPECT_FALSE(save_contacts(path, {full_contact()}, &error)) << path;
    }
    EXPECT_EQ(slurp(survey), "survey bytes");
    EXPECT_FALSE(access((survey + ".undo").c_str(), F_OK) == 0);
}

// A save cut short by a crash between writing the new list and renaming it
// over the old one leaves the old list as it was, whole.
TEST(ContactList, ACrashBeforeTheRenameLeavesTheOldList)
{
    TempDir dir;
    const std::string path = dir.file("s.contacts.csv");
    Contact one = full_contact();
    std::string error;
    ASSERT_TRUE(save_contacts(path, {one}, &error)) << error;
    const std::string before = slurp(path);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        contacts_save_hook = [] { raise(SIGKILL); };
        Contact two = full_contact();
        two.name = "C002";
        save_contacts(path, {one, two}, nullptr);
        _exit(0);  // not reached: killed at the hook
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(slurp(path), before);
    ContactList list = load_contacts(path);
    ASSERT_FALSE(list.readOnly);
    ASSERT_EQ(list.contacts.size(), 1u);

    // The next save goes through and replaces it whole.
    Contact two = full_contact();
    two.name = "C002";
    ASSERT_TRUE(save_contacts(path, {one, two}, &error)) << error;
    EXPECT_EQ(load_contacts(path).contacts.size(), 2u);
}

TEST(ContactList, AFailedRenameLeavesTheOldList)
{
    TempDir dir;
    const std::string path = dir.file("s.contacts.csv");
    std::string error;
    ASSERT_TRUE(save_contacts(path, {full_contact()}, &error)) << error;
    const std::string before = slurp(path);
    // The old list's name turns into a folder just before the rename:
    // renaming a file over it fails.
    static std::string held;
    held = path;
    contacts_save_hook = [] {
        rename(held.c_str(), (held.substr(0, held.rfind('/')) + "/old list").c_str());
        mkdir(held.c_str(), 0700);
        spit(held + "/inside", "x");
    };
    EXPECT_FALSE(save_contacts(path, {}, &error));
    contacts_save_hook = nullptr;
    EXPECT_NE(error.find("could not put the new contact list in place"), std::string::npos)
        << error;
    EXPECT_EQ(slurp(dir.file("old list")), before);
    // No new list is left lying about.
    std::system(("ls -a '" + dir.path + "' > '" + dir.path + ".ls'").c_str());
    const std::string names = slurp(dir.path + ".ls");
    unlink((dir.path + ".ls").c_str());
    EXPECT_EQ(names.find("s.contacts.csv."), std::string::npos) << names;
}

// A file's last change put `seconds` back.
void age(const std::string &path, long long seconds)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)(std::time(nullptr) - seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The new list a save killed before its rename leaves is removed once it
// is older than a save takes; nothing else beside the list is, whatever
// its name's likeness.
TEST(ContactList, WhatASaveKilledBeforeItsRenameLeftIsRemovedAndNothingElse)
{
    TempDir dir;
    const std::string path = dir.file("s.contacts.csv");
    std::string error;
    ASSERT_TRUE(save_contacts(path, {full_contact()}, &error)) << error;
    const std::string before = slurp(path);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        contacts_save_hook = [] { raise(SIGKILL); };
        save_contacts(path, {}, nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The one file the killed save left.
    std::string leftover;
    DIR *d = opendir(dir.path.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent *e = readdir(d))
        if (std::string(e->d_name).rfind("s.contacts.csv.", 0) == 0)
            leftover = dir.path + "/" + e->d_name;
    closedir(d);
    ASSERT_FALSE(leftover.empty());
    // Just left: a save under way looks the same, and is not taken.
    EXPECT_EQ(remove_stray_saves(path, (long long)std::time(nullptr)), 0);
    EXPECT_EQ(access(leftover.c_str(), F_OK), 0);

    // Files that look like it but are not the save's, each an hour old.
    struct Neighbour {
        const char *name;
        enum { File, Folder, Link } kind;
    };
    const Neighbour kept[] = {
        {"s.contacts.csv.abc12", Neighbour::File},     // five characters
        {"s.contacts.csv.abc1234", Neighbour::File},   // seven
        {"s.contacts.csv.ab_123", Neighbour::File},    // not mkostemp's
        {"s.contacts.csvXabc123", Neighbour::File},    // no dot
        {"t.contacts.csv.abc123", Neighbour::File},    // another survey's list
        {"s.contacts.csv.\xc3\xa9" "abcd", Neighbour::File},  // a letter outside ASCII
        {"s.contacts.csv.DIR123", Neighbour::Folder},  // a folder of the name
        {"s.contacts.csv.LNK123", Neighbour::Link},    // a link of the name
        {"x.contacts.csv", Neighbour::File},           // the link's target
    };
    for (const Neighbour &n : kept) {
        const std::string p = dir.file(n.name);
        if (n.kind == Neighbour::Folder) {
            ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
        } else if (n.kind == Neighbour::Link) {
            ASSERT_EQ(symlink("x.contacts.csv", p.c_str()), 0);
        } else {
            spit(p, n.name);
        }
    }
    for (const Neighbour &n : kept)
        age(dir.file(n.name), 3600);
    age(leftover, 3600);
    age(path, 3600);

    EXPECT_EQ(remove_stray_saves(path, (long long)std::time(nullptr)), 1);
    EXPECT_NE(access(leftover.c_str(), F_OK), 0) << leftover << " is still there";
    EXPECT_EQ(slurp(path), before) << "the list itself";
    for (const Neighbour &n : kept) {
        struct stat st;
        EXPECT_EQ(lstat(dir.file(n.name).c_str(), &st), 0) << n.name << " was removed";
        if (n.kind == Neighbour::File) {
            EXPECT_EQ(slurp(dir.file(n.name)), n.name);
        }
    }
    // A folder that is not there has nothing to remove.
    EXPECT_EQ(remove_stray_saves(dir.file("missing/s.contacts.csv"), std::time(nullptr)), 0);
}

TEST(ContactPath, BesideTheSurveyOrInTheJournalsStateFolder)
{
    TempDir dir;
    const std::string folder = dir.file("survey");
    mkdir(folder.c_str(), 0755);
    const std::string survey = folder + "/line 7.tal";
    spit(survey, "x");
    const std::string state = dir.file("state");
    setenv("XDG_STATE_HOME", state.c_str(), 1);

    EXPECT_EQ(contacts_path(survey), survey + ".contacts.csv");
    // Through a symbolic link: beside the file itself.
    const std::string link = dir.file("link.tal");
    ASSERT_EQ(symlink(survey.c_str(), link.c_str()), 0);
    EXPECT_EQ(contacts_path(link), survey + ".contacts.csv");

    // The state folder's name is the journal's, with the list's ending.
    std::string journal = journal_in_state_folder(survey);
    ASSERT_EQ(journal.substr(journal.size() - 5), ".undo");
    EXPECT_EQ(contacts_in_state_folder(survey),
              journal.substr(0, journal.size() - 5) + ".contacts.csv");
    EXPECT_EQ(contacts_in_state_folder(survey).substr(0, state.size()), state);

    // A list already in the state folder is the list; saving there makes
    // the folder.
    std::string error;
    ASSERT_TRUE(save_contacts(contacts_in_state_folder(survey), {full_contact()}, &error))
        << error;
    EXPECT_EQ(contacts_path(survey), contacts_in_state_folder(survey));
    struct stat st;
    ASSERT_EQ(stat((state + "/quorvin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    unsetenv("XDG_STATE_HOME");
}

TEST(ContactPath, AFolderThatCannotBeWrittenSendsTheListToTheStateFolder)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    TempDir dir;
    const std::string folder = dir.file("ro");
    mkdir(folder.c_str(), 0755);
    const std::string survey = folder + "/line.tal";
    spit(survey, "x");
    chmod(folder.c_str(), 0555);
    setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
    EXPECT_EQ(contacts_path(survey), contacts_in_state_folder(survey));
    unsetenv("XDG_STATE_HOME");
    chmod(folder.c_str(), 0755);
}

TEST(ContactNames, TheFirstFreeDefaultName)
{
    auto named = [](std::vector<std::string> names) {
        std::vector<Contact> list;
        for (const std::string &n : names) {
            Contact c;
            c.name = n;
            list.push_back(c);
        }
        return list;
    };
    EXPECT_EQ(next_contact_name({}), "C001");
    EXPECT_EQ(next_contact_name(named({"C001", "C002"})), "C003");
    EXPECT_EQ(next_contact_name(named({"C002", "wreck"})), "C001");
    EXPECT_EQ(next_contact_name(named({"C1", "c001"})), "C001");
    std::vector<std::string> many;
    for (int i = 1; i <= 999; i++) {
        char n[8];
        std::snprintf(n, sizeof n, "C%03d", i);
        many.push_back(n);
    }
    EXPECT_EQ(next_contact_name(named(many)), "C1000");
}

}  // namespace
