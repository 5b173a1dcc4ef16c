// Definition streams of arbitrary bytes, stored as chunks of up to 512 bytes:
// reading and comparing must end with a value, never crash or read outside a
// chunk. A stream that reads back must encode to a stream that reads back to
// the same declaration again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tablefile/definition.h"
#include "tablefile/memory_record_store.h"
#include "tablefile/record_kinds.h"

using namespace kalvo::tablefile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemoryRecordStore store;
  const TableNumber table{1};
  uint16_t chunk = 0;
  for (size_t at = 0; at < bytes.size(); at += kDefinitionChunkSize, ++chunk)
    if (!ok(store.insert(Record(definitionKey(table, chunk), bytes.substr(at, kDefinitionChunkSize)))))
      std::abort();

  TableDecl decl;
  if (!ok(readDefinition(store, table, &decl))) return 0;
  const Error same = compareDefinition(store, table, decl);
  if (same != Error::kOk && same != Error::kInvalidDeclaration && same != Error::kUnsupportedDataType)
    std::abort();

  MemoryRecordStore again;
  if (!ok(writeDefinition(again, table, decl))) return 0;
  TableDecl back;
  if (!ok(readDefinition(again, table, &back))) std::abort();
  if (encodeDefinition(back) != encodeDefinition(decl)) std::abort();
  return 0;
}
