#pragma once

// The part of a broker document that a relay account's login reads. The
// document is one JSON object keyed by broker id; the entry of a broker holds
// "category" (the kinds of client it admits) and "url" (its trade server).

#include <string>
#include <string_view>
#include <vector>

namespace DaRar2 {

struct BrokerConf {
  std::vector<std::string> category;
  std::string url;
};

// Reads the entry of `broker_id` from `document`. A leading UTF-8 byte-order
// mark is skipped and blanks around the value are allowed. When the document
// is not one complete JSON value, is not an object, or has no object under
// `broker_id`, the result is empty. "category" gives one text per element
// when it is an array (an element that is not a string gives ""), and nothing
// otherwise; "url" gives its text when it is a string.
BrokerConf ReadBrokerConf(std::string_view document, const std::string& broker_id);

}  // namespace DaRar2
