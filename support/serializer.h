#pragma once

// The JSON serializer framework. A concrete serializer T derives from
// Serializer<T> and adds DefineStruct overloads that call AddItem once per
// member; the same definition writes a record into the current JSON object or
// reads it back, by the serializer's direction. A serializer and its document
// belong to one call on one thread.

#include <cassert>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "support/field_mapping.h"
#include "support/json_depth.h"

namespace ferncodec {

template <class T>
class Serializer {
 public:
  using Document = rapidjson::Document;  // memory-pool allocator, RapidJSON defaults
  using Value = rapidjson::Value;

  // Writing: owns a new document whose root is an empty object, the current value.
  Serializer() : document_(new Document), current_(document_), write_mode_(true) { document_->SetObject(); }

  // Reading: owns the document parsed from `text`, whose root is the current
  // value. NaN and Infinity literals are admitted and a leading UTF-8
  // byte-order mark is skipped; a text that is not one JSON value (white space
  // around it aside, and one NUL that ends it), one with anything after a NUL,
  // or one nested deeper than kMaxJsonDepth, leaves the root null, so every
  // read finds nothing.
  explicit Serializer(std::string_view text) : document_(new Document), current_(document_), write_mode_(false) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.ends_with('\0')) text.remove_suffix(1);
    // The parser takes a NUL for the end of the text and would apply what
    // comes before it, whatever follows.
    if (text.empty() || text.find('\0') != std::string_view::npos || !JsonDepthWithin(text)) return;
    document_->Parse<rapidjson::kParseNanAndInfFlag>(text.data(), text.size());
  }

  // Frees the document, and every value in it, when the serializer owns it.
  virtual ~Serializer() {
    if (owns_document_) delete document_;
  }

  Serializer(const Serializer&) = delete;
  Serializer& operator=(const Serializer&) = delete;

  bool write_mode() const { return write_mode_; }

  // Set by a read that met a member of the wrong kind; never cleared.
  bool error() const { return error_; }

  Document& document() { return *document_; }
  Document::AllocatorType& allocator() { return document_->GetAllocator(); }

  // The value that AddItem acts on: the root or a value inside the document
  // (or one that will be moved into it). Null makes every read find nothing.
  Value* current() const { return current_; }
  void set_current(Value* value) { current_ = value; }

  // Writing: appends member `name` holding the field (name and value are
  // copied into the document; repeated names are not detected). Reading, from
  // member `name` of the current object:
  //   - current value not an object, or no such member: the field is kept;
  //   - null: the field is kept and the error flag set;
  //   - double: any number gives its value, any other kind NaN;
  //   - int32 / int64 / bool: an integer that fits / a boolean gives its
  //     value, any other kind keeps the field and sets the error flag;
  //   - string: a string gives its text up to its first NUL, any other kind
  //     keeps the field and sets the error flag.
  void AddItem(std::int32_t& field, const char* name) { write_mode_ ? Write(field, name) : Read(field, name); }
  void AddItem(std::int64_t& field, const char* name) { write_mode_ ? Write(field, name) : Read(field, name); }
  void AddItem(bool& field, const char* name) { write_mode_ ? Write(field, name) : Read(field, name); }
  void AddItem(double& field, const char* name) { write_mode_ ? Write(field, name) : Read(field, name); }
  void AddItem(std::string& field, const char* name) { write_mode_ ? Write(field, name) : Read(field, name); }

  // Writing only: a const field or a computed value.
  void AddItem(const std::int32_t& value, const char* name) { Write(value, name); }
  void AddItem(const std::int64_t& value, const char* name) { Write(value, name); }
  void AddItem(const bool& value, const char* name) { Write(value, name); }
  void AddItem(const double& value, const char* name) { Write(value, name); }
  void AddItem(const std::string& value, const char* name) { Write(value, name); }
  // A literal would silently pick the bool overload; pass a std::string.
  void AddItem(const char* value, const char* name) = delete;

  // Writing: member `name` holding the code's text in `table`, "" when the
  // table has no entry. Reading: a string member gives the code of the first
  // entry with that text, a text without an entry keeps the field, any other
  // kind (null included) keeps it and sets the error flag.
  template <class E>
  void AddItemEnum(E& field, const char* name, const DaRar2::FieldMapping<E>& table) {
    if (write_mode_) {
      WriteEnum(field, name, table);
      return;
    }
    const Value* member = Find(name);
    if (member == nullptr) return;
    if (!member->IsString()) {
      error_ = true;
      return;
    }
    if (const auto code = table.CodeOf(member->GetString())) field = *code;
  }

  // Writing only: a const field or a computed code.
  template <class E>
  void AddItemEnum(const E& field, const char* name, const DaRar2::FieldMapping<E>& table) {
    WriteEnum(field, name, table);
  }

  // Replaces `*out` with the whole document as compact JSON (no blanks, no
  // line breaks; NaN and infinities as NaN, Infinity and -Infinity; bytes from
  // 0x80 up as they are). Always true.
  bool ToString(std::string* out) const {
    rapidjson::StringBuffer buffer(nullptr, 2048);
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                      rapidjson::kWriteNanAndInfFlag>
        writer(buffer);
    document_->Accept(writer);
    out->assign(buffer.GetString());
    return true;
  }

 private:
  // The member `name` of the current object (the first match wins), or null.
  const Value* Find(const char* name) const {
    if (current_ == nullptr || !current_->IsObject()) return nullptr;
    const auto it = current_->FindMember(name);
    return it == current_->MemberEnd() ? nullptr : &it->value;
  }

  void Append(const char* name, Value& value) {
    assert(write_mode_ && current_ != nullptr && current_->IsObject());
    Value key(name, allocator());
    current_->AddMember(key, value, allocator());
  }

  void Write(std::int32_t value, const char* name) {
    Value json(value);
    Append(name, json);
  }
  void Write(std::int64_t value, const char* name) {
    Value json(value);
    Append(name, json);
  }
  void Write(bool value, const char* name) {
    Value json(value);
    Append(name, json);
  }
  void Write(double value, const char* name) {
    Value json(value);
    Append(name, json);
  }
  void Write(const std::string& value, const char* name) {
    Value json(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator());
    Append(name, json);
  }

  template <class E>
  void WriteEnum(E code, const char* name, const DaRar2::FieldMapping<E>& table) {
    Value json(table.TextOf(code), allocator());
    Append(name, json);
  }

  // A present, non-null member of the current object; a null one sets the error flag.
  const Value* FindValue(const char* name) {
    const Value* member = Find(name);
    if (member != nullptr && member->IsNull()) {
      error_ = true;
      return nullptr;
    }
    return member;
  }

  void Read(std::int32_t& field, const char* name) {
    const Value* member = FindValue(name);
    if (member == nullptr) return;
    if (member->IsInt()) {
      field = member->GetInt();
    } else {
      error_ = true;
    }
  }
  void Read(std::int64_t& field, const char* name) {
    const Value* member = FindValue(name);
    if (member == nullptr) return;
    if (member->IsInt64()) {
      field = member->GetInt64();
    } else {
      error_ = true;
    }
  }
  void Read(bool& field, const char* name) {
    const Value* member = FindValue(name);
    if (member == nullptr) return;
    if (member->IsBool()) {
      field = member->GetBool();
    } else {
      error_ = true;
    }
  }
  // Every number reads as its value, also an integer beyond 32 bits.
  void Read(double& field, const char* name) {
    const Value* member = FindValue(name);
    if (member == nullptr) return;
    field = member->IsNumber() ? member->GetDouble() : NAN;
  }
  void Read(std::string& field, const char* name) {
    const Value* member = FindValue(name);
    if (member == nullptr) return;
    if (member->IsString()) {
      field = member->GetString();
    } else {
      error_ = true;
    }
  }

  bool owns_document_ = true;
  Document* document_;
  Value* current_;
  bool write_mode_;
  bool error_ = false;
};

}  // namespace ferncodec
