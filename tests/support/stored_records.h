// Records as the server holds them, read past the repositories: what a
// repository test compares with what it stored.
#pragma once

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "tests/support/mongo.h"

namespace vendrel::testsupport {

// Every document of the collection, read as a Record, in the server's
// order.
template <typename Record>
std::vector<Record> StoredRecords(mongoc_client_t* client, const std::string& db,
                                  const std::string& collection) {
  auto [docs, err] = FindAll(client, db, collection);
  EXPECT_FALSE(err) << err.Text();
  std::vector<Record> out(docs.size());
  for (size_t i = 0; i < docs.size(); i++) mongo::FromDocument(docs[i].get(), &out[i]);
  return out;
}

}  // namespace vendrel::testsupport
