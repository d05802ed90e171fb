// The contact list reader, with arbitrary text as a list.
//
// Input: the bytes of a contact list file. They are read twice, from
// memory and from a file through load_contacts, which must agree. A list
// that reads must write out and read back as the same contacts, written
// the same; one that does not read must say on which line (within the
// text) and why, and must not be written over by save_contacts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "contacts/contact.h"
#include "contacts/csv.h"

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "contacts fuzz: %s\n", what);
        std::abort();
    }
}

std::string folder()
{
    static std::string made = [] {
        char name[] = "/tmp/quorvin-contacts-fuzz-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    ContactList list = parse_contacts_csv(text);

    long long lines = 1;
    for (char c : text)
        lines += c == '\n';
    if (list.readOnly) {
        check(list.badLine >= 1 && list.badLine <= lines, "the bad line lies outside the text");
        check(!list.problem.empty(), "a list refused without a reason");
    } else {
        check(list.badLine == 0 && list.problem.empty(), "a readable list with a problem");
        const std::string written = contacts_csv_text(list.contacts);
        ContactList again = parse_contacts_csv(written);
        check(!again.readOnly, "a list written does not read back");
        check(contacts_csv_text(again.contacts) == written, "a list read back differs");
    }

    const std::string path = folder() + "/fuzz.contacts.csv";
    FILE *f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot make the list file");
    check(std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0, "cannot write the list");
    ContactList fromFile = load_contacts(path);
    check(fromFile.readOnly == list.readOnly && fromFile.badLine == list.badLine &&
              fromFile.contacts.size() == list.contacts.size(),
          "the file reads otherwise than its text");
    if (list.readOnly) {
        std::string error;
        check(!save_contacts(path, {}, &error), "a list that cannot be read was written over");
        FILE *g = std::fopen(path.c_str(), "rb");
        std::string after;
        char buf[4096];
        size_t n;
        while (g && (n = std::fread(buf, 1, sizeof buf, g)) > 0)
            after.append(buf, n);
        if (g)
            std::fclose(g);
        check(after == text, "a list that cannot be read was changed");
    }
    unlink(path.c_str());
    return 0;
}
