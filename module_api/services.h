/*
 * Host services a module calls.  C linkage, so a module built by any compiler
 * can use them.  Everything runs on the host's single main loop: no service
 * blocks, none may be called from another thread.
 *
 * "The current user" is the channel named by usrnum/usrptr/usaptr; the host
 * sets them before every call into a module.  "The other user" is the channel
 * named by othusn/othusp/othuap, set by the module (usroff/uacoff) or by
 * onsys/onsysn.
 *
 * Results: unless said otherwise, an int result is nonzero for success.
 */
#ifndef KARVEN_HOST_SERVICES_H
#define KARVEN_HOST_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include "module_api/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host is built with hidden visibility: what this header declares is
 * what it exports to modules, and nothing else. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* ---- current-user and channel globals --------------------------------------- */

extern int usrnum;                 /* current channel                        */
extern struct channel_rec *usrptr; /* its channel record                     */
extern struct account_rec *usaptr; /* its on-line account record             */
extern int othusn;                 /* the other channel                      */
extern struct channel_rec *othusp;
extern struct account_rec *othuap;
extern int nterms;                      /* channels 0 .. nterms-1                 */
extern uint16_t *channel;               /* channel[n]: number of channel n as users see it */
extern struct module_rec **module;      /* module[n]: module n; module[0] is the top level */
extern int nmods;                       /* entries in module[]                    */
extern int status;                      /* status code of the event being handled */
extern struct language_rec **languages; /* nlingo entries                     */
extern int nlingo;
extern int clingo; /* language index of the current output   */
extern struct sysvar2 *sv2;
extern struct sysvar3 *sv3;
extern long mmucrr; /* charge in credits per minute, 0 = none */

struct channel_rec *usroff(int chan);
struct account_rec *uacoff(int chan);
/* One more than the highest channel a caller holds (0 when none): channels
 * from it to nterms-1 are free, so a walk looking for users may stop there.
 * Its cost follows the callers on line, not nterms. */
int channels_held(void);
/* Nonzero when a user with this id (ignoring case) is on line at channel
 * state 4 or more; then othusn/othusp/othuap name him.  onsysn with
 * with_invisible 0 treats invisible users as not on line. */
int onsys(const char *userid);
int onsysn(const char *userid, int with_invisible);
/* The host's own handling of the status event in `status` for usrnum. */
void dfsthn(void);

/* ---- registration ------------------------------------------------------------- */

/* Registers a module; the result is its module number (its index in module[]). */
int register_module(struct module_rec *mod);
/* Description text of a module from its .MDF file in the data folder
 * ("karven.MDF"); the file name when there is none. */
const char *gmdnam(const char *mdf_name);
/* hook(): 0 = line not taken, nonzero = taken (-1: the user was moved or the
 * line re-submitted).  Hooks are offered every line before anything else. */
void globalcmd(int (*hook)(void));
/* hint() adds, to the output buffer and in the current user's language, the
 * lines the host's main menu shows under its own to tell a newcomer how to
 * reach the module's commands (its prefixes are the module's to know).  The
 * host calls it with the user as the current user and takes what it added. */
void register_menu_hint(void (*hint)(void));
/* Message texts name a variable as ${NAME}; see docs/message-files.md. */
void register_textvar(const char *name, char *(*routine)(void));
/* Calls routine once, `seconds` seconds from now, on the main loop. */
void rtkick(int seconds, void (*routine)(void));
/* Calls routine for the current channel on the loop's next pass, and again on
 * each pass while it keeps calling cycleme; cycleme(0) stops.  Returns 1. */
int cycleme(int (*routine)(void));
void *alcmem(size_t bytes); /* never fails: the host stops if memory runs out */
void *alczer(size_t bytes); /* the same, zero-filled                          */

/* ---- option and message files ------------------------------------------------- */

struct msg_block;
/* Opens a message file of the data folder; stops start-up with one line naming
 * file, line and fault when it cannot be read. */
struct msg_block *opnmsg(const char *name);
void setmbk(struct msg_block *blk); /* select; the previous one is remembered */
void rstmbk(void);                  /* back to the previous selection          */
void clsmsg(struct msg_block *blk);
/* Option readers of the selected block.  A missing option, a wrong type or a
 * value outside [min, max] stops start-up with one line naming it. */
int ynopt(int optnum);
int numopt(int optnum, int min, int max);
long lngopt(int optnum, long min, long max);
char *stgopt(int optnum); /* a copy that lives for the process     */
int chropt(int optnum);
/* Raw text of option or message n in the current language, "" when absent. */
const char *getMsgBlk(int num);
/* Does the current user hold the key named by option optnum? */
int hasmkey(int optnum);

/* ---- output --------------------------------------------------------------------- */

/* The output buffer: prfbuf .. prfptr holds what is formatted and not yet sent. */
extern char *prfbuf;
extern char *prfptr;
#define PRFSIZ 16384 /* output buffer size; formatting beyond it is cut */

/* Appends message msgnum of the selected block in the current user's language. */
void prfmsg(int msgnum, ...);
/* The same, in the other user's (othusn) language, for injoth. */
void prfmlt(int msgnum, ...);
/* Nonzero when message msgnum of the selected block names a text variable in
 * any of its languages (a sysop may put one in any text).  A notice sent to
 * many users may be formatted once per language and copied only when this
 * is 0: a variable may read differently for each receiver. */
int msg_has_textvars(int msgnum);
void prf(const char *fmt, ...);
/* Formats into one of several rotating static buffers (valid for 8 calls). */
char *spr(const char *fmt, ...);
void clrprf(void);
void clrmlt(void);
/* Sends the output buffer to channel chan and clears it. */
void outprf(int chan);
/* Delivers the output buffer to channel othusn, shown even while its user is
 * typing; clears it.  Zero when the channel cannot take it (free, no room). */
int injoth(void);
/* Shows message msgnum to the current user, then hangs the channel up. */
void byenow(int msgnum, ...);
/* Re-applies the current channel's output settings, and stores its language
 * as the account's choice. */
void rstrxf(void);
void stansi(void);                 /* apply usaptr->ansi_mode to the current channel          */
void echon(void);                  /* normal echo for the current channel                     */
void echsec(int mask, int maxlen); /* echo each typed character as mask, accept maxlen */
/* Console and audit trail: caption and detail, kept in host.db and printed. */
void shocst(const char *caption, const char *fmt, ...);

/* ---- input ---------------------------------------------------------------------- */

#define INPSIZ 256 /* input buffer size; a typed line is cut at INPSIZ-1 */
#define MAXWRD 64
extern char input[INPSIZ]; /* the line; parsin puts a NUL after each word        */
extern int inplen;
extern int margc;           /* word count                                         */
extern char *margv[MAXWRD]; /* margv[i]: word i                                   */
extern char *margn[MAXWRD]; /* margn[i]: just past the end of word i in input     */
void rstrin(void);          /* undo parsin: input is the raw line again           */
void parsin(void);          /* split input into words at blanks                   */
/* Hands input/margc/margv to the host's line processing as if typed. */
void hdlinp(void);
char *skpwrd(char *s);     /* past the word at s (to the blank after it)         */
char *lastwd(char *s);     /* the last word of s                                 */
int profan(const char *s); /* profanity rating 0..3 from the sysop's word list   */
int itemcntd(const char *s, const char *delims);
/* Item idx (from 0) of s split at any of delims, in a static buffer. */
char *itemidxd(const char *s, int idx, const char *delims);

/* ---- text and time ---------------------------------------------------------------- */

int sameas(const char *a, const char *b);      /* equal ignoring case           */
int sameto(const char *prefix, const char *s); /* s begins with prefix, ignoring case */
int samend(const char *s, const char *end);    /* s ends with end, ignoring case */
int samein(const char *sub, const char *s);    /* sub occurs in s, ignoring case */
/* s matches pattern ('?' one character, '*' any run); ignore_case nonzero = ignoring case */
int samepatu(const char *s, const char *pattern, int ignore_case);
void stzcpy(char *dst, const char *src, int size); /* at most size-1 and a NUL    */
void c2bcpy(char *dst, const char *src, int size); /* into a field: size bytes, zero padded */
void b2ccpy(char *dst, const char *src, int size); /* from a field of size-1 bytes, NUL added */
char *l2as(long value);                            /* decimal text, static buffer  */
char *ncdate(int date);                            /* "MM/DD/YY"                    */
char *nctime(int time);                            /* "HH:MM:SS"                    */
int today(void);                                   /* host packed date              */
int now(void);                                     /* host packed time              */
long cofdat(int date);                             /* days since 1 January 1980     */
int daytoday(void);                                /* 0 Sunday .. 6 Saturday        */

/* ---- keys, classes, credits -------------------------------------------------------- */

int haskey(const char *key);                     /* current user                      */
int uhskey(const char *userid, const char *key); /* any account, on line or not   */
int othkey(const char *key);                     /* the other user                    */
int gen_haskey(const char *key, int chan, struct account_rec *acct);
int stdchk(const char *key); /* current user, active, holds key   */
int givkey(const char *userid, const char *key);
int rmvkey(const char *userid, const char *key);
/* Nonzero when userid is the only account that holds the master key (its own
 * or its class's): the host refuses to delete it or to take the key from it. */
int lastmk(const char *userid);
/* Keys of a user ("id") or a class ("&name"), separated by single blanks,
 * into buf (1024 bytes).  Zero when there are none. */
int getlst(const char *list_name, char *buf);
struct class_rec *fndcls(const char *class_name); /* NULL when there is none */
/* Moves the account (on line or not) into class_name with days_left = days. */
int swtcls(struct account_rec *acct, int notify, const char *class_name, int keep, long days);
int tstcrd(long amount);             /* the current user can pay amount within his class's credit limit */
int rtstcrd(long amount);            /* ... out of paid credits alone                   */
/* The current user's paid and free credits; zero when they cannot be read. */
int crdbal(long *paid, long *free_credits);
int dedcrd(long amount, int force);  /* take credits, free ones first; without force only within the credit limit */
int rdedcrd(long amount, int force); /* take paid credits                        */
/* Adds amount (decimal text) to an account: paid nonzero = paid credits. */
int addcrd(const char *userid, const char *amount, int paid);
/* Gives credits (paid nonzero: paid ones); 1, or a CRD_ refusal. */
int crdusr(const char *userid, const char *amount, int paid, int notify);
#define CRD_NO_ACCOUNT (-1) /* no account with that id                      */
#define CRD_OVERFLOW (-2)   /* the balance cannot take it (32 bits, free below 0) */
#define CRD_NOT_STORED (-3) /* the amount is no number, or the write failed */
/* Tells the other user (othusn) of a posting and refreshes his on-line copy. */
void saycrd(const char *amount, int paid);

/* ---- host transactions -------------------------------------------------------------- */

/* Several host writes as one change.  Everything the host writes to its own
 * store between bgntrx and cmttrx (accounts, also through accbb and clsbb;
 * keys, classes, credits, the audit trail of shocst) is stored together or
 * not at all, across a crash too.  A change of several host records that
 * belong together (a debit, its credit and their audit entry) is made
 * inside one; the user is told it is done only after cmttrx said so.
 *   bgntrx  nonzero: the transaction is open.  Zero: the host cannot open
 *           one, nothing is open and nothing should be changed.
 *   cmttrx  ends it.  Nonzero: every write since bgntrx is stored on disk.
 *           Zero: none of them is (one failed, even one whose call reports
 *           nothing, such as shocst; rbktrx was called inside; or the commit
 *           failed), and the on-line account copies are as before bgntrx.
 *   rbktrx  ends it, undoing every write since bgntrx.
 * Pairs nest: an inner pair joins the outer one, and an inner rbktrx makes
 * the outer cmttrx answer zero.  A transaction still open when the module's
 * call returns is undone.  Output and injected text are not part of it.
 * Record files a module opens with dfaOpen are files of their own: each of
 * their writes is stored when its call returns, whatever is open here. */
int bgntrx(void);
int cmttrx(void);
void rbktrx(void);

/* ---- record files ------------------------------------------------------------------- */

struct dfa_file;
/* One file per name in the data folder, records of at most reclen bytes;
 * key 0 is the NUL-terminated text at offset 0, compared ignoring case.
 * Stops start-up with one line naming path and reason when it cannot open. */
struct dfa_file *dfaOpen(const char *name, unsigned reclen, const char *options);
void dfaClose(struct dfa_file *f);
void dfaSetBlk(struct dfa_file *f); /* select; the selection is a stack      */
void dfaRstBlk(void);               /* back to the previous selection         */
extern struct dfa_file *accbb;      /* the account file (struct account_rec)  */
extern struct dfa_file *clsbb;      /* the class file (struct class_rec)      */

/* operations */
#define DFA_EQUAL 5
#define DFA_NEXT 6
#define DFA_PREVIOUS 7
#define DFA_GREATER 8
#define DFA_GTE 9
#define DFA_FIRST 12
#define DFA_LAST 13
#define DFA_Q_EQUAL 55 /* key-only forms: position, read nothing */
#define DFA_Q_NEXT 56
#define DFA_Q_PREVIOUS 57
#define DFA_Q_GREATER 58
#define DFA_Q_GTE 59
#define DFA_Q_FIRST 62
#define DFA_Q_LAST 63

/* Read by key (buf NULL: position only).  Nonzero when a record was found;
 * it becomes the current record. */
int dfaAcqLock(void *buf, const void *key, int keynum, int op, int lock);
int dfaGetLock(void *buf, const void *key, int keynum, int op, int lock);
/* Next or previous record from the current one; with stop_at_key_change
 * nonzero, fails instead of reaching a record with another key. */
int dfaAcqNPLock(void *buf, int stop_at_key_change, int op, int lock);
int dfaGetNPLock(void *buf, int stop_at_key_change, int op, int lock);
/* Read the record at an absolute position (from dfaAbs). */
int dfaAcqAbsLock(void *buf, long abs, int keynum, int lock);
int dfaGetAbsLock(void *buf, long abs, int keynum, int lock);
int dfaQuery(const void *key, int keynum, int op);
int dfaQueryNP(int op);
long dfaAbs(void);              /* position of the current record, stable for its life */
unsigned dfaLastLen(void);      /* length of the last record read                     */
int dfaUpdate(const void *buf); /* rewrite the current record                         */
int dfaUpdateV(const void *buf, unsigned len);
int dfaInsert(const void *buf); /* a record of the file's length                      */
int dfaInsertV(const void *buf, unsigned len);
int dfaDelete(void); /* the current record                                 */

/* ---- client packets: graphical clients ------------------------------------------
 *
 * A graphical client sends named requests to an agent and receives
 * unsolicited packets.  The host calls the agent's routines with the
 * requesting client's channel as the current user; every request gets
 * exactly one answer, a reply (rsp2read, r2rprf, rsp2write, r2wprf) or a
 * refusal (rejectreq).  A reply call names the request it answers, or NULL
 * for the request being served.  An answer given while none is owed is
 * ignored (and logged); a request the agent returns from without an answer
 * and without a cycleme continuation is refused by the host.
 */

/* A binary record as the wire sees it: entries of element type, count and
 * byte offset, ended by an entry of type CS_FDA_END.  The host converts
 * records field by field; a client never sees the memory layout. */
#define CS_FDA_END 0
#define CS_FDA_CHAR 1  /* 8-bit characters: a text field   */
#define CS_FDA_INT16 2 /* little-endian 16-bit integers    */
#define CS_FDA_INT32 3 /* little-endian 32-bit integers    */
struct fda_entry {
    uint32_t type;
    uint32_t count;
    uint32_t offset;
    uint32_t reserved; /* always 0 */
};
extern const struct fda_entry shortFDA[]; /* one 16-bit value */
extern const struct fda_entry longFDA[];  /* one 32-bit value */

/* The named fields of a record, for clients that read and write records as
 * objects of named values in the units a user sees.  A table is registered
 * for one descriptor array (the same pointer the agent answers with or
 * registers a payload with) and is ended by an entry whose name is NULL.
 * The host converts both ways by it, checks every value a client sends
 * (type, range, length) and refuses a payload naming the field at fault;
 * a record without a table crosses as the descriptor's coarse values. */
#define CS_FIELD_TEXT 1   /* size bytes of text up to the first NUL       */
#define CS_FIELD_INT 2    /* count signed integers of size (2 or 4) bytes */
#define CS_FIELD_FLAG 3   /* a boolean: bit `mask` of a size-byte word    */
#define CS_FIELD_DATE 4   /* a "MM/DD/YY" text of size bytes; YYYY-MM-DD  */
#define CS_FIELD_CHOICE 5 /* an integer of size bytes named by `choices`  */
struct cs_field {
    const char *name;
    uint32_t kind;
    uint32_t offset;
    uint32_t size;
    uint32_t count;      /* CS_FIELD_INT: elements, 0 or 1 for one value */
    int32_t min, max;    /* CS_FIELD_INT: what a client may send         */
    uint32_t mask;       /* CS_FIELD_FLAG                                */
    const char *choices; /* CS_FIELD_CHOICE: the names of 0, 1, ... separated by '|' */
};
/* Nonzero when registered: every field within the record fda describes. */
int register_fields(const struct fda_entry *fda, const struct cs_field *fields);

/* The request as an agent receives it.
 *   0 agent name   14 target user id (NUL-terminated, "" for none)
 *  45 request text: the request name, then, when the client gave an
 *     argument text, one blank and that text */
#define CS_REQSIZ 256
#pragma pack(push, 1)
struct cs_request {
    char agent[14];
    char target[UIDSIZ];
    char reserved_44;
    char text[CS_REQSIZ - 45];
};
#pragma pack(pop)

#define CS_AGENT_NAME 12
#pragma pack(push, 1)
struct cs_agent {
    char name[CS_AGENT_NAME]; /* NUL-padded */
    /* A read request: first is the client's first argument. */
    int (*read)(int first, struct cs_request *request);
    /* A write request with the client's payload (converted by the request's
     * descriptor array when one is registered, otherwise its bytes). */
    int (*write)(struct cs_request *request, unsigned length, void *payload);
    int (*third)(void);
    int (*fourth)(void);
};
#pragma pack(pop)

#define CS_TEXT_LENGTH 0xFFFFu  /* the data is a NUL-terminated text */
#define CS_FIELD_SEPARATOR 0x01 /* between the fields of a text reply */
#define CS_HEADER_SIZE 85       /* the converted header of a packet */
#define RSPSIZ 4096
extern char rsptmp[RSPSIZ]; /* the reply buffer agents build replies in */

/* Zero when the name is taken or the table is full. */
int register_agent(struct cs_agent *agent);
/* The descriptor array the payload of write request `request` of `agent`
 * is converted by.  Nonzero when registered. */
int register_dpkfda(const char *agent, const char *request, const struct fda_entry *fda);
void hook_connect(void (*routine)(void));    /* a client logged on         */
void hook_disconnect(void (*routine)(void)); /* it left (closed or logged off) */
void hook_announce(void (*routine)(void));   /* gather its announcements   */
/* Bytes of per-request memory every request gets, zeroed, at mrqptr. */
void dclmrq(size_t bytes);
void *cs_request_memory(void);
#define mrqptr (cs_request_memory())
/* The request text (byte 45), NUL-terminated. */
char *cnvs2d(struct cs_request *request);
/* Fills a zeroed header buffer (CS_HEADER_SIZE bytes) from a header text
 * such as "sau=ID;:chat ID2"; zero when the text does not fit or is empty. */
int cnvd2s(const char *text, void *header);
/* Makes formatted host text fit for a client: ANSI sequences removed, line
 * ends "\n".  In place; returns text. */
char *stp4cs(char *text);
/* Queues a packet for the client on chan: header from cnvd2s, data of
 * length bytes (CS_TEXT_LENGTH: a NUL-terminated text).  Zero when chan is
 * no client or its queue has no room. */
int senddpk(int chan, const char *agent, int type, const void *header, unsigned length, const void *data, int flags);
/* Nonzero when the client on chan can take a packet of this type now. */
int qroom(int chan, int type);
int rsp2read(struct cs_request *request, unsigned length, const void *data, const struct fda_entry *fda);
int rsp2write(int status, unsigned length, const void *data, const struct fda_entry *fda);
/* A list: count records of size bytes each, one after the other, each
 * converted by fda (an object when its fields are registered). */
int rsp2list(struct cs_request *request, unsigned count, unsigned size, const void *records,
             const struct fda_entry *fda);
/* A packet whose data is a record converted by fda (as rsp2read does);
 * zero as senddpk. */
int senddpkrec(int chan, const char *agent, int type, const void *header, const void *record,
               const struct fda_entry *fda);
int r2rprf(struct cs_request *request); /* the output buffer as a text reply */
int r2wprf(int status);
int rejectreq(void);
/* Nonzero while a write request is being served. */
int iswrite(void);
/* An announcement for the client being gathered. */
void addanno(const char *text);
void addannom(const char *text, const char *agent, const char *key);

/* ---- full-screen forms ------------------------------------------------------------ */

/* A form for the current user: fsdroom, then fsdrhd, fsdapr, the module's
 * own changes to the field descriptors in fsdscb, fsdbkg(fsdrft()) and
 * fsdego.  The template names the fields in order, blank separated; a
 * field may carry options in parentheses: ALT=text (an alternative; with
 * MULTICHOICE the answer must be one of them), MIN=n MAX=n (a whole number
 * in that range).  The layout is message msgnum of the selected block (its
 * format: docs/message-files.md).  ansi nonzero draws it full screen with
 * cursor addressing; zero asks one field after the other.  The last field
 * of the template ends the form: Enter on it finishes, and its first
 * alternative means "keep the answers" (done(1)), any other done(0).
 * Zero when the layout is missing or the template cannot be read. */
int fsdroom(int msgnum, const char *field_template, int ansi);
void fsdrhd(const char *heading); /* a line above the form, full screen only */
/* Copies answers ("NAME=value" items, NUL separated, ending in two NULs)
 * into area (size bytes, cut there) and sets each named field's value. */
void fsdapr(char *area, int size, const char *answers);
char *fsdrft(void);            /* the prepared form's layout                    */
void fsdbkg(const char *form); /* draws it                                     */
/* Starts the dialogue.  verify(field, answer) is asked, after vfyadn, before
 * an answer is taken: nonzero accepts.  done(save) is called once when the
 * user leaves, with the user as the current user; fsdord and fsdnan read
 * the answers there.  A hang-up meanwhile ends the form without done. */
void fsdego(int (*verify)(int field, char *answer), void (*done)(int save));
int fsdord(int field);   /* index of the chosen alternative, -1 when none    */
char *fsdnan(int field); /* the answer text ("" for a field out of range)    */
/* The standard check: nonzero when answer suits the field's template
 * (one of its alternatives, ignoring case, for MULTICHOICE; a whole number
 * within MIN/MAX; not longer than the layout gives it). */
int vfyadn(int field, char *answer);
extern struct fsd_control *fsdscb; /* the form being prepared or shown     */
extern char *vdaptr;               /* the host's answer area               */
extern int vdasiz;                 /* its size                             */
extern char *vdatmp;               /* scratch text, VDATMPSIZ bytes        */
#define VDATMPSIZ 4096

/* ---- console ------------------------------------------------------------------------ */

void belper(int frequency);                                  /* the console bell                       */
void gprintf(const char *fmt, ...);                          /* straight to the console log            */
void psmatm(void);                                           /* the output buffer is a page for the console */
void shochl(const char *text, int attr, const char *detail); /* console channel display */
const char *baudat(long rate, int style);                    /* connection rate as text            */

/* ---- channel library ---------------------------------------------------------------- */

#define STS_DROP 1
#define STS_STEP 3
#define STS_PACE 240
#define STS_RELOG 241
/* How a new password written into an account record (accbb) ended.  The host
   keeps only its hash, made off the main loop; the channel whose call wrote
   the record gets exactly one of these when that is over, so the module can
   confirm the change only once it is stored. */
#define STS_PASSWORD_STORED 242
#define STS_PASSWORD_NOT_STORED 243 /* not stored: the old password stays  */
#define STS_PASSWORD_BUSY 244       /* too many changes waiting: not made  */
/* Queues a status event for a channel; delivered by the main loop. */
int btuinj(int chan, int status_code);
int btuoba(int chan);                               /* free room in the channel's output queue, bytes */
int btuoes(int chan, int on);                       /* output-empty status events on or off   */
int btuech(int chan, int on);                       /* echo of typed characters                */
int btuchi(int chan, int unused);                   /* discard the partly typed line           */
int btuclo(int chan);                               /* discard the pending output              */
int btuxct(int chan, int count, const char *bytes); /* raw bytes, no translation */

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
