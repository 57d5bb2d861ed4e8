#pragma once

// The part of a broker document that a relay account's login reads. The
// document is one JSON object keyed by broker id; the entry of a broker holds
// "category" (the kinds of client it admits) and "url" (its trade server).

#include <string>
#include <string_view>
#include <vector>

#include "support/serializer.h"

namespace DaRar2 {

struct BrokerConf {
  std::vector<std::string> category;
  std::string url;
};

// Reads a broker document: a reading serializer whose DefineStruct fills a
// BrokerConf from the current value by member name.
class HttpPackageSerializer : public ferncodec::Serializer<HttpPackageSerializer> {
 public:
  using Serializer::Serializer;

  // "category": one text per element when it is an array (an element that is
  // not a string gives ""), nothing otherwise; "url": its text when it is a
  // string. Absent members leave the fields empty.
  void DefineStruct(BrokerConf& conf);
};

// Reads the entry of `broker_id` from `document`. A leading UTF-8 byte-order
// mark is skipped and blanks around the value are allowed. When the document
// is not one complete JSON value, is not an object, or has no object under
// `broker_id`, the result is empty.
BrokerConf ReadBrokerConf(std::string_view document, const std::string& broker_id);

}  // namespace DaRar2
