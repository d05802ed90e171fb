// The contact list as comma-separated values (RFC 4180), without the
// toolkit: the sidecar beside a survey and the .csv export share it.
//
// The text: a header row naming the columns (units in the names), then one
// row a contact, every row ended by CR LF. A cell holding a comma, a
// double quote, a line break or a space at either end is written between
// double quotes, a quote inside it doubled. An absent optional value is an
// empty cell. Numbers are written with as few digits as read back to the
// same double (positions with at least 7 decimals), so a list written and
// read again holds exactly the values it held.
#ifndef QUORVIN_CONTACTS_CSV_H
#define QUORVIN_CONTACTS_CSV_H

#include <string>
#include <vector>

#include "contacts/contact.h"

// The header row's cells, in order.
const std::vector<std::string> &contact_columns();

// The whole text of a list: header row and one row a contact.
std::string contacts_csv_text(const std::vector<Contact> &contacts);

// Reads a list from its text. On a bad row or wrong columns, `readOnly`
// is set with the line (from 1) where the bad row starts and what is wrong
// with it; the contacts before it are kept in `contacts` for showing.
ContactList parse_contacts_csv(const std::string &text);

// The shortest decimal text of v that reads back as v (strtod), with at
// least `minDecimals` digits after the point when that is above 0.
std::string exact_number_text(double v, int minDecimals = 0);

// "port" or "starboard".
const char *side_word(ContactSide side);

#endif
