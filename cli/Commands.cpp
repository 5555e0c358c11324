/*
 * Carries out the command line's subcommands that read from the meter, write to it or list the
 * ports, and holds the table that describes every subcommand with its help, option groups and
 * handler. A read opens the link once, asks for each row of a table in turn and releases the port
 * at the end; a write builds one frame first and opens the link only if there is something to
 * send. Results go to stdout as tab-separated lines or a single reply line, diagnostics go to
 * stderr, and each handler's return value is an exit status. The link is shared state: it is open
 * only between a successful ConnectLink and ReleasePort. The help text is assembled from the same
 * table.
 */
#include "Commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

#include "CommandSet.h"
#include "DeviceAccess.h"
#include "PanelRows.h"
#include "StoredPortTable.h"

namespace {

// ---------------------------------------------------------------------------
// Reading: one line per field, "label<TAB>text".

// A refused or failed read, as the panels' failure box says it, with the
// status the box's caption carries. `number` > 0: the variables panel's row
// number after the text.
void ReportReadFailure(TxStatus status, int number) {
    std::string text = "Errori nei Timeouts della seriale";
    // The row number follows the text with no space: row 3 gives "Errori nei Timeouts della
    // seriale3 (#EM...)". With 0 the number is left out.
    if (number > 0) text += std::to_string(number);
    // Goes to stderr, so that stdout still holds one line per row and a script reading it never
    // meets a message among the values.
    PrintLine(stderr, text + " (#EM" + std::to_string(status) + ")");
}

// The text may itself contain tabs: read-stack passes three columns in one string, and the tab
// added here separates the label from the first of them.
void PrintField(const std::string& label, const std::string& text) {
    PrintLine(stdout, label + "\t" + text);
}

// Reads `rows` in order with the panel's check. A refused read leaves its
// line's text empty and makes the exit status 1.
int ReadRows(const CliArguments& args, const ReadRow* rows, int count, ReplyCheck check,
             bool numbered) {
    // A link that cannot be opened ends the command before any row is printed, so stdout stays
    // empty, unlike a failed row, which still gets its line. There is no port to release on this
    // path.
    if (!ConnectLink(args)) return kExitFailed;
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        const ReadRow& row = rows[i];
        // Declared inside the loop and zeroed for each row, so that bytes of an earlier reply
        // cannot show up in a later field when an exchange brings back little or nothing.
        char reply[kReplyBufferSize] = {};
        const TxStatus status = ReadCode(row.code, reply);
        std::string text;
        // The status and the reply are judged together, against the code that was asked for and
        // the strictness the caller chose. Only an accepted reply is cut into a field; otherwise
        // `text` stays empty and the loop goes on, so one bad row does not cost the rows after it.
        if (ReplyAccepted(status, reply, row.code, check)) {
            text = Utf8Text(FieldBytes(reply, row.format));
        } else {
            // Rows count from 1 in the message, so index 0 is reported as 1. Unnumbered panels
            // pass 0, which suppresses the number.
            ReportReadFailure(status, numbered ? i + 1 : 0);
            failed = true;
        }
        PrintField(row.label, text);
    }
    // The loop has no early exit, so this is reached once for every successful connect. Keep it so
    // when changing the loop, or add a release to the new way out.
    ReleasePort();
    return failed ? kExitFailed : kExitOk;
}

// The only one of the three row readers that numbers its failures. The row count comes from the
// table itself, so a row added there is read without a change here.
int RunReadVar(const CliArguments& args) {
    return ReadRows(args, kReadVarRows, static_cast<int>(std::size(kReadVarRows)),
                    ReplyCheck::Framed, true);
}

// Uses the NoEnd check where the other two row tables use Framed. The check belongs to the panel
// being matched, so the three calls cannot simply share one setting.
int RunReadUser(const CliArguments& args) {
    return ReadRows(args, kReadUserRows, static_cast<int>(std::size(kReadUserRows)),
                    ReplyCheck::NoEnd, false);
}

int RunReadPar(const CliArguments& args) {
    return ReadRows(args, kReadParRows, static_cast<int>(std::size(kReadParRows)),
                    ReplyCheck::Framed, false);
}

// "Task #n<TAB>size<TAB>used<TAB>percent", as the task stack panel's row. A
// failed row has the same four columns, the last three empty, so that scripts
// can split every line alike.
int RunReadStack(const CliArguments& args) {
    // Same sequence as ReadRows, kept apart because one reply here fills three columns instead of
    // one.
    if (!ConnectLink(args)) return kExitFailed;
    bool failed = false;
    for (const StackRow& row : kStackRows) {
        char reply[kReplyBufferSize] = {};
        const TxStatus status = ReadCode(row.code, reply);
        // Two tabs separate three empty columns. With the tab PrintField puts after the label the
        // line has three tabs, hence four columns, exactly as an accepted row has.
        std::string text = "\t\t";
        // Only StatusOnly is asked for here, so this read relies on the outcome of the exchange
        // and not on the framing checks requested by the other read commands.
        if (ReplyAccepted(status, reply, row.code, ReplyCheck::StatusOnly)) {
            // Size, used and percentage all come from the same reply, so the three columns of a
            // line describe one moment and need no second exchange.
            text = Utf8Text(FieldBytes(reply, kStackSize)) + "\t" +
                   Utf8Text(FieldBytes(reply, kStackUsed)) + "\t" + StackPercentText(reply);
        } else {
            ReportReadFailure(status, 0);
            failed = true;
        }
        PrintField(row.label, text);
    }
    ReleasePort();
    return failed ? kExitFailed : kExitOk;
}

// ---------------------------------------------------------------------------
// Writing: the meter's ten reply characters, or "ERRORE1" / "ERRORE2".

int SendFrame(const CliArguments& args, const char* frame) {
    // Common end of every write command. It expects a complete frame, because nothing is checked
    // after this point and the frame goes out as soon as the link is open.
    if (!ConnectLink(args)) return kExitFailed;
    char reply[kReplyBufferSize] = {};
    const TxStatus status = WriteFrame(frame, reply);
    // Released before anything is printed, on success and on failure alike. The reply is in a
    // local buffer, so it remains usable once the port is closed.
    ReleasePort();
    // One line goes to stdout whatever the outcome: the status is passed along with the reply so
    // that a failed exchange yields the error word in place of the reply's characters.
    PrintLine(stdout, Utf8Text(WriteReplyBytes(status, reply)));
    // The exit status follows the exchange alone: any status other than kTxDone gives 1 and adds a
    // line on stderr with its number. The reply's characters are printed but not interpreted here.
    if (status == kTxDone) return kExitOk;
    PrintLine(stderr, "Nessuna risposta dal conducimetro (#EM" + std::to_string(status) + ")");
    return kExitFailed;
}

// The entry rule of the set buttons: a value it refuses is never sent, and
// the port is not even opened.
int SendEntry(const CliArguments& args, int code, const std::string& value) {
    char frame[kFrameSize];
    // The frame is built before connecting, which is what keeps a refused value away from the
    // line. With eight digits, for example, the builder returns false, "ERRORE2" takes the reply's
    // place on stdout and the explanation goes to stderr.
    if (!BuildEntryFrame(code, WideText(value), frame)) {
        PrintLine(stdout, "ERRORE2");
        PrintLine(stderr, "Valore non valido: \"" + value +
                              "\". Sono ammesse al massimo sette cifre decimali (0 ... 9).");
        // A refused value exits with 1, as a failed write does, and not with the usage status 2
        // that an unknown parameter name gets.
        return kExitFailed;
    }
    return SendFrame(args, frame);
}

int SendFixed(const CliArguments& args, int code) {
    char frame[kFrameSize];
    // The frame is made from the code alone, with no typed value in it, so there is no refusal
    // branch as in SendEntry.
    BuildFixedFrame('W', code, frame);
    return SendFrame(args, frame);
}

// The values "set" writes: the seven parameters of the parameter panel under
// their names, and the two settings of the output current panel.
struct OtherSetting {
    const char* name;
    int writeCode;
};
// These codes are sent to the meter as they stand. The order here is also the order in which the
// names close the list in the unknown parameter message.
const OtherSetting kOtherSettings[] = {{"n_infinito", 22}, {"Vdda", 23}};

// The write code for a name, or 0.
int SettingCode(const std::string& name) {
    // Names are compared exactly, including case: "Vdda" gives 23 but "vdda" falls through to 0.
    // The parameter panel's rows are searched first, so they would win if a name stood in both
    // tables.
    for (const ParamRow& row : kParamRows)
        if (name == row.name) return row.writeCode;
    for (const OtherSetting& setting : kOtherSettings)
        if (name == setting.name) return setting.writeCode;
    // 0 means "not found" to RunSet, so no setting in either table may have 0 as its write code.
    return 0;
}

std::string SettingNames() {
    std::string names;
    // The separator is left out only while the string is empty, that is before the first name. The
    // second loop always puts a comma first and so relies on this one having added at least one
    // name.
    for (const ParamRow& row : kParamRows)
        names += std::string(names.empty() ? "" : ", ") + row.name;
    for (const OtherSetting& setting : kOtherSettings) names += std::string(", ") + setting.name;
    return names;
}

int RunSet(const CliArguments& args) {
    // Both operands are indexed without a size check. This relies on the count of 2 in this
    // command's table entry having been enforced before the handler runs.
    const int code = SettingCode(args.operands[0]);
    // An unknown name is a usage error with status 2, found before a frame is built or the port is
    // opened. The message lists the accepted names from the same tables that were searched, so the
    // two cannot drift apart.
    if (code == 0) {
        return UsageError(FindCommand("set"), "parametro sconosciuto: \"" + args.operands[0] +
                                                  "\". Parametri: " + SettingNames() + ".");
    }
    return SendEntry(args, code, args.operands[1]);
}

// The typed value goes through the same entry rule as set, with the write code fixed at 9. Its
// single operand is guaranteed by the count of 1 in the command table.
int RunCalibrate(const CliArguments& args) {
    return SendEntry(args, 9, args.operands[0]);
}

int RunSave(const CliArguments& args) {
    return SendFixed(args, 10);
}

int RunRecover(const CliArguments& args) {
    return SendFixed(args, 11);
}

// The six buttons of the output current panel.
struct CurrentSetting {
    const char* word;
    int writeCode;
};
// The words are matched as text, not as numbers: "12" sends code 14, while "012" or "12mA" matches
// nothing. The refusal message in RunIout spells these words out by hand, so a change here needs
// one there too.
const CurrentSetting kCurrentSettings[] = {{"4", 12},  {"8", 13},  {"12", 14},
                                           {"16", 15}, {"20", 16}, {"normal", 17}};

int RunIout(const CliArguments& args) {
    for (const CurrentSetting& setting : kCurrentSettings)
        if (args.operands[0] == setting.word) return SendFixed(args, setting.writeCode);
    return UsageError(FindCommand("iout"), "corrente non valida: \"" + args.operands[0] +
                                               "\". Sono ammessi 4, 8, 12, 16, 20 e normal.");
}

// ---------------------------------------------------------------------------

// One line per COM name present or remembered: name, device (empty when
// absent), state, description, serial number, by-id path. A --port mapping
// stands for the table's entry of its COM name in this run.
int RunPorts(const CliArguments& args) {
    StoredPortTable ports;
    // The table is refreshed before its rows are read, since the lines below are built from what
    // it then holds.
    ports.Refresh();
    // Keyed by COM number, which does two jobs: the output comes out in ascending order whatever
    // order the lines were added in, and a --port mapping can replace the table's line for the
    // same name.
    std::map<int, std::string> lines;
    for (const PortRow& row : ports.Rows()) {
        // Only a present device is probed; a remembered one that is unplugged is reported as
        // "assente" without trying to open anything.
        const std::string state = row.present ? ProbeDevice(row.device) : "assente";
        // Rows count COM names from 1 while ComName takes the choice counted from 0, hence the
        // subtraction. Six columns are written even when some are empty.
        lines[row.number] = PortMap::ComName(row.number - 1) + "\t" + row.device + "\t" + state +
                            "\t" + row.description + "\t" + row.serialNumber + "\t" + row.byIdPath;
    }
    for (const auto& [choice, path] : args.ports.Mappings()) {
        const bool exists = access(path.c_str(), F_OK) == 0;
        // A mapping to a path that does not exist is dropped only if its COM name has no line yet.
        // If the name is already listed, the mapping still replaces that line, and the probe's
        // result shows the state of the mapped path.
        if (!exists && lines.count(choice + 1) == 0) continue;
        lines[choice + 1] =
            PortMap::ComName(choice) + "\t" + path + "\t" + ProbeDevice(path) + "\t\t\t";
    }
    for (const auto& [number, line] : lines) PrintLine(stdout, line);
    // Succeeds even if no port is listed or a device cannot be opened: that is told in the state
    // column, not in the exit status.
    return kExitOk;
}

}  // namespace

// Each entry gives name, synopsis, one-line summary, details, operand count, accepted option
// groups and handler. The operand count must match what the handler indexes: 2 for set, 1 for
// calibrate and iout. The option bits also choose which shared option text UsageText appends, so
// changing them changes the help. Entries appear in the general help in this order, and names must
// differ, because FindCommand stops at the first match.
const CommandSpec kCommands[] = {
    {"ports", "ports [--port COMn=PERCORSO]...",
     "la tabella delle porte COM: presenti, ricordate e se si possono aprire",
     "Una riga per nome COM presente o ricordato, campi separati da tabulazioni:\n"
     "nome COM, dispositivo (vuoto se assente), stato (\"ok\", \"in uso\", \"assente\"\n"
     "o il motivo per cui il sistema non lo apre), descrizione, numero di serie,\n"
     "percorso stabile in /dev/serial/by-id. Un adattatore USB visto per la prima\n"
     "volta riceve il primo nome libero da COM3 in su e lo conserva.\n",
     0, kPortMapOption, RunPorts},
    {"read-var", "read-var [opzioni di collegamento]",
     "le tredici variabili del pannello \"Lettura variabili\"",
     "Una riga per variabile: nome, tabulazione, valore come lo mostra il pannello.\n", 0,
     kConnectionOptions | kPortMapOption, RunReadVar},
    {"read-user", "read-user [opzioni di collegamento]", "sigma_25_med, T e Iout",
     "Una riga per variabile: nome, tabulazione, valore come lo mostra il pannello\n"
     "\"Lettura variabili user\".\n",
     0, kConnectionOptions | kPortMapOption, RunReadUser},
    {"read-par", "read-par [opzioni di collegamento]",
     "i sette parametri, i part number e la matricola",
     "Una riga per campo: nome, tabulazione, valore come lo mostra il pannello\n"
     "\"Lettura/scrittura parametri\".\n",
     0, kConnectionOptions | kPortMapOption, RunReadPar},
    {"read-stack", "read-stack [opzioni di collegamento]", "dimensione e uso dello stack dei task",
     "Una riga per task: nome, dimensione, uso e percentuale usata, separati da\n"
     "tabulazioni, come nel pannello \"Lettura Stack\".\n",
     0, kConnectionOptions | kPortMapOption, RunReadStack},
    {"set", "set NOME VALORE [opzioni di collegamento]", "imposta un parametro",
     "NOME: Sigma_min, Sigma_max, alfa_T (x 10 000), k_cella (x 1 000), n_medie,\n"
     "soglia_pulizia, soglia_allarme, n_infinito, Vdda.\n"
     "VALORE: al massimo sette cifre decimali; vuoto vale 0. Stampa i dieci caratteri\n"
     "della risposta del conducimetro, \"ERRORE1\" se lo scambio non riesce o\n"
     "\"ERRORE2\" se il valore non è ammesso (e nulla viene inviato).\n",
     2, kConnectionOptions | kPortMapOption, RunSet},
    {"calibrate", "calibrate VALORE [opzioni di collegamento]",
     "calibra contro una soluzione di riferimento (\"Calibra!\")",
     "VALORE: conducibilità a 25 °C della soluzione in uS/cm, al massimo sette cifre.\n"
     "Stampa la risposta del conducimetro, \"ERRORE1\" o \"ERRORE2\" come set.\n",
     1, kConnectionOptions | kPortMapOption, RunCalibrate},
    {"save", "save [opzioni di collegamento]", "salva i parametri nel conducimetro (\"Save!\")",
     "Stampa la risposta del conducimetro o \"ERRORE1\".\n", 0, kConnectionOptions | kPortMapOption,
     RunSave},
    {"recover", "recover [opzioni di collegamento]",
     "ripristina i dati di default (\"Recovery dati default!\")",
     "Stampa la risposta del conducimetro o \"ERRORE1\".\n", 0, kConnectionOptions | kPortMapOption,
     RunRecover},
    {"iout", "iout 4|8|12|16|20|normal [opzioni di collegamento]",
     "forza la corrente d'uscita in mA o la riporta al normale",
     "Come i pulsanti \"Set Iout=4mA!\" ... \"Set Iout=Normal!\". Stampa la risposta\n"
     "del conducimetro o \"ERRORE1\".\n",
     1, kConnectionOptions | kPortMapOption, RunIout},
    {"acceptance", "acceptance -n N -s S -o FILE [criteri] [opzioni di collegamento]",
     "collaudo: serie di acquisizioni nel file dei dati",
     "  -n N      numero di acquisizioni desiderate (predefinito 300)\n"
     "  -s S      secondi tra due acquisizioni successive (predefinito 1)\n"
     "  -o FILE   file dei dati; \".txt\" viene aggiunto se il nome non finisce così\n"
     "Scrive lo stesso file del pannello \"Collaudo del conducimetro\": un tick ogni\n"
     "988 ms, una riga ogni S tick, N righe in tutto. Ctrl+C o SIGTERM chiudono il\n"
     "file con tutte le righe acquisite. Alla fine stampa \"SCRITTURA NEL FILE\n"
     "TERMINATA\" con lo stato dell'ultimo scambio, poi le statistiche e l'esito.\n"
     "La serie va anche nell'archivio dei collaudi.\n"
     "Criteri (un criterio non dato non viene giudicato):\n"
     "  --ref US              riferimento di conducibilità a 25 °C in uS/cm (con --tol)\n"
     "  --tol PERC            tolleranza della media di s_25_med, in % del riferimento\n"
     "  --max-sd PERC         deviazione standard relativa massima di s_25_med\n"
     "  --temp MIN:MAX        ogni T tra MIN e MAX °C\n"
     "  --max-failed K        acquisizioni non riuscite ammesse (0 se si dà un criterio)\n"
     "Un esito CONFORME chiede almeno un criterio sui valori misurati (--ref con\n"
     "--tol, --max-sd, --temp); senza, la serie è NON GIUDICATA. Con un criterio lo\n"
     "stato d'uscita è 0 se CONFORME, 3 se NON CONFORME, 4 se NON GIUDICATA. Una\n"
     "serie fermata da Ctrl+C o SIGTERM è INTERROTTA ed esce con 5.\n"
     "Archivio sul server:\n"
     "  --db CONNESSIONE      il server PostgreSQL dell'archivio (stringa di libpq,\n"
     "                        altrimenti TARVO_DB o l'impostazione Archivio/server): la\n"
     "                        serie va prima nell'archivio locale, poi al server\n",
     0, kConnectionOptions | kPortMapOption | kSeriesOptions | kCriteriaOptions | kArchiveOption,
     RunAcceptance},
    {"procedura", "procedura FILE (--port COMn | --device PERCORSO) --matricola M [opzioni]",
     "collaudo di un'unità secondo un file di procedura",
     "Esegue i passi del file di procedura (TOML) sul conducimetro collegato e\n"
     "stampa l'esito di ogni passo appena finisce, poi l'esito dell'unità.\n"
     "  --verifica             controlla soltanto il file e ne stampa un riassunto;\n"
     "                         non apre alcuna porta\n"
     "  --matricola M          matricola dell'unità (deve rispettare la regola della\n"
     "                         procedura)\n"
     "  --operatore NOME       nome dell'operatore (predefinito l'utente del sistema)\n"
     "  --risposte FILE        risposte alle domande, una per riga, per i collaudi\n"
     "                         senza operatore\n"
     "  --json FILE            scrive il rapporto dell'unità in JSON\n"
     "  --pdf FILE             scrive il certificato di collaudo dell'unità (PDF A4),\n"
     "                         qualunque sia l'esito; intestazione come in records\n"
     "                         export --pdf\n"
     "  --slot PORTA=M         un posto del banco: la porta (COMn o il percorso del\n"
     "                         dispositivo) e la matricola della sua unità; ripetuto,\n"
     "                         collauda fino a 8 unità insieme (al posto di --port,\n"
     "                         --device e --matricola)\n"
     "  --json-dir CARTELLA    con --slot: un rapporto CARTELLA/<matricola>.json per\n"
     "                         unità\n"
     "  --db CONNESSIONE       il server PostgreSQL dell'archivio (stringa di libpq,\n"
     "                         altrimenti TARVO_DB o l'impostazione Archivio/server):\n"
     "                         l'unità va prima nell'archivio locale, poi al server\n"
     "Alle domande: Invio per OK, \"i\" per interrompere, un numero per una lettura\n"
     "in mA, \"s\" o \"n\" per sì o no. Ctrl+C interrompe il collaudo; la corrente\n"
     "d'uscita forzata torna sempre a Normale.\n"
     "Un campione o uno strumento scaduto, o una matricola che non rispetta la\n"
     "regola, impediscono l'avvio (stato 2).\n"
     "Stato d'uscita della procedura: 0 CONFORME, 3 NON CONFORME, 4 ERRORE (della\n"
     "stazione: porta, strumento o conducimetro che non risponde), 5 INTERROTTO,\n"
     "2 riga di comando o file di procedura non validi. Con più posti: l'esito\n"
     "peggiore fra quelli dei posti.\n"
     "L'unità va nell'archivio dei collaudi passo per passo: un collaudo che non\n"
     "arriva alla fine vi resta con i passi finiti, \"incompleta\".\n",
     -1, kConnectionOptions | kPortMapOption | kProcedureOptions | kArchiveOption, RunProcedure},
    {"plot", "plot FILE -o USCITA.png|USCITA.svg [--width W --height H]",
     "grafico di un file dei dati del collaudo (PNG o SVG)",
     "Disegna s_25_med, H e T del file dei dati contro data e ora, come la finestra\n"
     "\"Andamento\", senza bisogno di uno schermo.\n"
     "  -o USCITA      immagine da scrivere: PNG o SVG secondo l'estensione\n"
     "  --width W      larghezza in pixel (predefinita 1000, almeno 480)\n"
     "  --height H     altezza in pixel (predefinita 600, almeno 300)\n"
     "Le righe che non si possono leggere sono segnalate su stderr col loro numero;\n"
     "il resto viene disegnato. Esce con 1 se il file non si legge o non contiene\n"
     "acquisizioni.\n",
     1, kPlotOptions, RunPlot},
    {"records", "records list|show|export|import|sync|migrate|unita ...", "l'archivio dei collaudi",
     "  records list [--matricola M] [--since GIORNO] [--verdict ESITO]\n"
     "               [--station BANCO]\n"
     "      una riga per serie, la più recente per prima: identificativo, inizio,\n"
     "      matricola, acquisizioni, non riuscite, esito (o stato), banco, separati da\n"
     "      tabulazioni\n"
     "  records show ID        identità, criteri, statistiche ed esito di una serie\n"
     "  records export ID --data FILE   il file dei dati, byte per byte\n"
     "  records export ID --pdf FILE    il certificato di collaudo (PDF A4)\n"
     "  records import FILE...  file dei dati esistenti; un file già importato (stesso\n"
     "      SHA-256) non viene ripetuto; un file non valido non importa nulla\n"
     "  records sync           invia subito al server le serie in attesa e dice quante\n"
     "  records migrate        crea l'archivio o ne aggiorna lo schema; sul server lo fa\n"
     "      l'amministratore (--db con il ruolo tarvo_admin): i banchi non cambiano lo\n"
     "      schema e dicono quando è da creare o da aggiornare\n"
     "  records unita list [--matricola M] [--modello X] [--esito ESITO]\n"
     "               [--dal GIORNO] [--al GIORNO] [--stazione BANCO] [--lotto LOTTO]\n"
     "      le unità collaudate con una procedura, la più recente per prima: una riga\n"
     "      d'intestazione, poi una per unità: identificativo, inizio, matricola,\n"
     "      modello, esito (INCOMPLETA se il collaudo non è arrivato alla fine),\n"
     "      marginale, primo passaggio, banco, procedura, versione, lotto, separati da\n"
     "      tabulazioni\n"
     "  records unita show ID  l'unità con ogni passo, tentativo e misura, i limiti e\n"
     "      gli esiti\n"
     "  records unita export ID --json FILE   il rapporto dell'unità in JSON\n"
     "  records unita export ID --pdf FILE    il certificato dell'unità (PDF A4)\n"
     "ID: l'identificativo della serie (o dell'unità) o le sue prime cifre, purché\n"
     "bastino.\n"
     "Senza --db: il server di TARVO_DB o dell'impostazione Archivio/server, con le\n"
     "serie di tutti i banchi; senza server, l'archivio locale di questo banco.\n"
     "import scrive sempre nell'archivio locale (o in quello di --db).\n"
     "list, show ed export (anche di unita) leggono soltanto: un file di --db che non\n"
     "esiste è un errore.\n"
     "\n"
     "Opzioni:\n"
     "  --matricola M          list: solo le serie la cui matricola contiene M;\n"
     "                         unita list: solo le unità\n"
     "  --since GIORNO         list: solo le serie cominciate da questo giorno\n"
     "                         (GG/MM/AAAA oppure AAAA-MM-GG)\n"
     "  --verdict conforme|non-conforme|interrotta|non-giudicata|in-corso|sospesa|importata\n"
     "                         list: solo le serie con questo esito (o stato)\n"
     "  --station BANCO        list: solo le serie di questo banco\n"
     "  --modello X            unita list: solo le unità di questo modello\n"
     "  --esito conforme|non-conforme|errore|interrotto|incompleta\n"
     "                         unita list: solo le unità con questo esito\n"
     "  --dal GIORNO           unita list: solo le unità cominciate da questo giorno\n"
     "  --al GIORNO            unita list: solo quelle cominciate fino a questo giorno\n"
     "                         compreso (GG/MM/AAAA oppure AAAA-MM-GG)\n"
     "  --stazione BANCO       unita list: solo le unità di questo banco\n"
     "  --lotto LOTTO          unita list: solo le unità di questo lotto (bastano i\n"
     "                         primi caratteri)\n"
     "  --json FILE            unita export: il rapporto in JSON\n"
     "  --data FILE            export: il file dei dati\n"
     "  --pdf FILE             export: il certificato\n"
     "  --db FILE|CONNESSIONE  l'archivio su cui lavorare: un file SQLite o un server\n"
     "                         PostgreSQL (stringa di libpq: \"host=... dbname=...\" o\n"
     "                         \"postgresql://...\"); sync: il server a cui inviare\n",
     -1, kRecordsOptions | kArchiveOption, RunRecords},
};
// Taken from the array itself, so a new entry needs no second edit.
const int kCommandCount = static_cast<int>(std::size(kCommands));

// The name must match in full; no abbreviation is accepted. The pointer refers to the static
// table, so it stays valid and must not be freed. An unknown name gives null, which UsageText and
// UsageError accept.
const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

// Writes by length and not through a format string, so a '%' in a typed value or a path is printed
// as it is, and a zero byte does not cut the line short.
void PrintLine(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

namespace {

// Already covers the COMn=PATH form of --port, so a command that shows this text does not need
// kPortMapHelp as well.
const char kConnectionHelp[] =
    "Opzioni di collegamento:\n"
    "  --device PERCORSO      il dispositivo seriale da aprire\n"
    "  --port COMn            la porta da aprire, come nella tabella di \"tarvo_cli ports\"\n"
    "                         (predefinita COM1, cioè /dev/ttyS0)\n"
    "  --port COMn=PERCORSO   associa COMn a un dispositivo (ripetibile)\n"
    "  --baud 9600|115200     velocità della linea (predefinita 115200)\n"
    "  -v, --verbose          mostra anche i messaggi di connessione riusciti\n";

// For commands that take port mappings but open no link of their own choosing; in the table that
// is ports alone.
const char kPortMapHelp[] =
    "Opzioni:\n"
    "  --port COMn=PERCORSO   associa COMn a un dispositivo (ripetibile)\n";

// Closes both forms of the help. The numbers are written by hand and have to agree with the kExit
// constants.
const char kExitHelp[] =
    "Stato d'uscita: 0 riuscito; 1 lettura, scrittura, porta o file non riusciti;\n"
    "2 riga di comando non valida; 3 collaudo NON CONFORME; 4 collaudo NON GIUDICATO;\n"
    "5 collaudo INTERROTTO.\n";

}  // namespace

// With a command it returns that command's help, with null the general one. Both end in a newline,
// so callers can write the result as it is.
std::string UsageText(const CommandSpec* command) {
    if (command != nullptr) {
        std::string text =
            std::string("Uso: tarvo_cli ") + command->synopsis + "\n" + command->details + "\n";
        // The order of the two tests matters: most commands that talk to the meter have both bits,
        // and testing the mapping bit first would give them the short text without --device and
        // --baud. Commands with neither bit, plot and records, describe their options in their own
        // details.
        if ((command->options & kConnectionOptions) != 0)
            text += kConnectionHelp;
        else if ((command->options & kPortMapOption) != 0)
            text += kPortMapHelp;
        text += "  -h, --help             mostra questo aiuto\n";
        return text + kExitHelp;
    }
    std::string text =
        "Uso: tarvo_cli COMANDO [argomenti] [opzioni]\n"
        "Parla con il conducimetro sulla linea seriale con gli stessi comandi dei\n"
        "pannelli di tarvo_prova3.\n"
        "\n"
        "Comandi:\n";
    for (const CommandSpec& spec : kCommands) {
        // Names are padded to a column of 12 but never cut: a longer name
        // keeps one space before its summary, since the manual page and the
        // bash completion read the names from this list.
        std::string name = spec.name;
        // "set" has 3 characters, so the larger of 4 and 12 pads it to 12; a name of 12 would
        // become 13 and keep its one space. The template argument is spelled out because the two
        // operands have different integer types.
        name.resize(std::max<std::size_t>(name.size() + 1, 12), ' ');
        text += "  " + name + spec.summary + "\n";
    }
    text += std::string("\n") + kConnectionHelp +
            "  -h, --help             mostra questo aiuto; \"tarvo_cli COMANDO --help\" per un "
            "comando\n"
            "      --version          mostra la versione\n" +
            kExitHelp;
    return text;
}

// Prints the reason first and then the help, both on stderr, so that stdout stays empty for
// scripts. It returns the usage status, which lets a handler report and leave in one return
// statement. A null command gives the general help.
int UsageError(const CommandSpec* command, const std::string& message) {
    PrintLine(stderr, "tarvo_cli: " + message);
    std::fputs(UsageText(command).c_str(), stderr);
    return kExitUsage;
}
