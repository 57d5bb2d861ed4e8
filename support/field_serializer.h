#pragma once

// The JSON texts of records as users see them: one compact object with a fixed
// member list per record type, taken from the record's field table
// (kplib/*_record_fields.h): the __repr__ of the record classes, the __str__
// of the mappings, the instrument facts of query_symbol_info.

#include <span>
#include <string>

#include "kplib/future_records.h"
#include "kplib/md_records.h"
#include "kplib/security_records.h"
#include "support/serializer.h"

namespace DaRar2 {

// Writes records. A default-constructed serializer owns a new document whose
// root is an empty object; each DefineStruct appends the record's members to
// the current object. Every name and value is copied into the document, so
// the record may change or go away once DefineStruct returns. Enum codes
// without a text are written as "".
class FieldSerializer : public ferncodec::Serializer<FieldSerializer> {
 public:
  void DefineStruct(const kplib::future::Account& record);
  void DefineStruct(const kplib::future::Position& record);
  void DefineStruct(const kplib::future::Trade& record);
  void DefineStruct(const kplib::future::Order& record);
  void DefineStruct(const kplib::security::Account& record);
  void DefineStruct(const kplib::security::Position& record);
  void DefineStruct(const kplib::security::Trade& record);
  void DefineStruct(const kplib::security::Order& record);
  // Reads the underlying's node through the record's link, never dereferencing an empty slot.
  void DefineStruct(const kplib::md::Instrument& record);
};

// Writes the 20 static facts of an instrument, each as FieldSerializer writes
// the member of the same name.
class InstrumentSerializer : public ferncodec::Serializer<InstrumentSerializer> {
 public:
  void DefineStruct(const kplib::md::Instrument& record);
};

// One record as one compact JSON object.
template <class Record>
std::string RecordToJson(const Record& record) {
  FieldSerializer serializer;
  serializer.DefineStruct(record);
  std::string text;
  serializer.ToString(&text);
  return text;
}

// The instruments' facts, in the given order, as one compact JSON array of
// InstrumentSerializer objects ("[]" for none).
std::string InstrumentsToJson(std::span<const kplib::md::Instrument> instruments);

}  // namespace DaRar2
