// The pieces of an export its tests and the GeoJSON and KML writers share.
#ifndef QUORVIN_CONTACTS_EXPORT_H
#define QUORVIN_CONTACTS_EXPORT_H

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "contacts/contact.h"

// Every field of a contact as a GeoJSON property, named as the list's
// columns (units in the names): numbers as numbers, absent values null.
nlohmann::json contact_properties(const Contact &c);

// The same fields as (column, text) pairs in column order, as the list
// writes them (absent values empty): the table of a KML description.
std::vector<std::pair<std::string, std::string>> contact_field_texts(const Contact &c);

#endif
