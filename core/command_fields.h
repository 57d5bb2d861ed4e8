#pragma once

// The core's JSON field definitions of the commands. Every part writes all of
// its members, under their own names and in member order; enumeration codes
// are written as integers and lists as arrays. The text carries the login
// commands' password and auth code, so it goes to the core's peers only and
// is never logged.

#include "kplib/commands.h"
#include "support/serializer.h"

namespace kplib {

// Writes one command; a default-constructed serializer owns a new document
// whose root is an empty object and is freed with the serializer.
class CommandSerializer : public ferncodec::Serializer<CommandSerializer> {};

}  // namespace kplib

namespace ferncodec {

// Each appends the part's members to the serializer's current object. The
// definitions of the two family parts begin with those of the header.
void DefineStruct(kplib::CommandSerializer* serializer, kplib::UserCommand& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::future::FutureCommand& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::security::SecurityCommand& part);

void DefineStruct(kplib::CommandSerializer* serializer, kplib::future::ReqLogin& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::future::InsertOrder& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::future::CancelOrder& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::future::ConfirmSettlementInfo& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::future::TransferMoney& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::future::QueryMarginRate& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::future::SetMarginRate& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::future::SetCommissionRate& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::security::ReqLogin& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::security::InsertOrder& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::security::CancelOrder& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::md::SubscribeObjectInfo& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::md::SubscribeOptionsByUnderlyingSymbol& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::md::SubscribeQuote& part);
void DefineStruct(kplib::CommandSerializer* serializer, kplib::md::SubscribeChartLatest& part);

}  // namespace ferncodec
