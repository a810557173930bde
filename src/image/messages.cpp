// The message table: unpacked once at start-up from the compressed block
// the build stores in the program, then handed out entry by entry.
#include "bytes/io.h"
#include "image/image.h"
#include "image/message_data.h"

HLOCAL g_messages;

void UnpackMessageTable() {
  g_messages = LocalAlloc(LMEM_ZEROINIT, MESSAGE_TABLE_SIZE);
  if (g_messages == nullptr) {
    ReportHeaderCorrupt();
  }
  BYTE *table = reinterpret_cast<BYTE *>(g_messages);
  // The table's block bounds the unpacking, whatever the stream holds; a
  // damaged stream is covered by the image CRC.
  InflateInMemory(g_messageStream, g_messageStreamSize, table,
                  table + MESSAGE_TABLE_SIZE);

  // The texts are stored in OEM and shown in ANSI; the template that
  // follows them is binary and stays as it is.
  const UINT textBytes =
      static_cast<UINT>(GetMessageText(TEMPLATE_ENTRY) - GetMessageText(0));
  OemToAnsiBuff(GetMessageText(0), GetMessageText(0), textBytes);
}

LPSTR GetMessageText(int n) {
  return reinterpret_cast<LPSTR>(g_messages) + g_messageOffsets[n];
}
