/*
 * Turns a message key into English text by scanning a fixed table from the top; any %s comes back
 * unfilled.
 */
#include "status/message_catalog.h"

namespace tovren {

// The size must match the list: a row too many does not compile, while a row too few leaves one
// with an empty key, which an empty lookup would then match. The tests also read rows by index.
const std::array<MessageRow, 12> MessageCatalog = {{
    {u"search.devices", u"Searching devices ...", u"Procurando o dispositivo ..."},
    {u"found.device", u"Found device on %s", u"Dispositivo encontrado em %s"},
    {u"error", u"ERROR", u"Erro"},
    {u"info", u"INFORMATION", u"Indorma\u00e7\u00e3o"},
    {u"problem.device", u"Problem with reading a device !",
     u"Problemas com a leitura do dispositivo !"},
    {u"maps.uptodate", u"Your version is up-to-date !", u"O Mapa est\u00e1 atualizado !"},
    {u"no.device", u"No device to update detected ! Please connect your PND and retry !",
     u"Nenhum dispositivo a atualizar detectado !"},
    {u"multiple.devices", u"Multiple devices connected !", u"Multiplos dispositivos conectados !"},
    {u"updating", u"Updating %s", u"Atualizando %s"},
    {u"update.error", u"Update error, please retry !",
     u"Erro na atualiza\u00e7\u00e3o, por favor tente novamente !"},
    {u"update.success", u"Update successful", u"Atualiza\u00e7\u00e3o bem sucedida"},
    {u"checking", u"Checking %s", u"Verificando %s"},
}};

Text LookupMessage(std::u16string_view key) {
  for (const MessageRow& row : MessageCatalog) {
    if (row.key == key) return Text(row.english);
  }
  return Text(u"?");
}

// Widening first lets both forms of key go through the same scan and the same "?" fallback.
Text LookupMessage(std::string_view asciiKey) { return LookupMessage(Widen(asciiKey)); }

}  // namespace tovren
