/*
 * Records the host shares with modules.  Every layout here is a contract with
 * module code and with files on disk: fields are little-endian, texts are
 * NUL-terminated, and each offset a module relies on is checked at compile
 * time below its struct.  Bytes named reserved_* belong to the host; modules
 * leave them alone.
 *
 * Sizes chosen by this host (the modules only rely on the named fields):
 *   channel_rec   64 bytes
 *   account_rec  320 bytes
 *   class_rec    128 bytes
 *   sysvar2      232 bytes, sysvar3 3076 bytes
 *   language_rec  64 bytes
 */
#ifndef KARVEN_HOST_RECORDS_H
#define KARVEN_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- channel record ------------------------------------------------------ */

/* channel_flags */
#define CHF_BUSY 0x00000001u     /* pages, notes and chat are held off     */
#define CHF_OUTEMPTY 0x00000002u /* output-empty request pending           */
#define CHF_OPCHAT 0x00000010u   /* shown only                             */
#define CHF_SYSOP 0x00000040u    /* holder of the master key               */
#define CHF_INMODULE 0x00002000u /* inside one of a module's own prompts   */
#define CHF_INVISIBLE 0x00004000u
#define CHF_GRAPHICAL 0x00800000u /* a graphical client, reached by packets */
#define CHF_SKIP 0x01000000u      /* logon and hang-up do nothing           */
/* A take-over: the account's session goes on at another channel.  The old
 * channel carries TAKEN_OVER at its hang-up, the new one TAKES_OVER from
 * its logon on; neither is a departure or an arrival of the user. */
#define CHF_TAKEN_OVER 0x02000000u
#define CHF_TAKES_OVER 0x04000000u

/* channel_state */
#define CHS_FREE 0      /* nobody on the channel                        */
#define CHS_RESERVED1 1 /* listed with the channel number only          */
#define CHS_CLASS2 2    /* listed as a user only when the module says so */
#define CHS_RESERVED3 3 /* listed with the channel number only          */
#define CHS_LOGON 4     /* logon in progress                            */
#define CHS_TRANSIT 5
#define CHS_ACTIVE 6 /* an active user                               */

/*
 * Offset table:
 *   0 channel_flags  12 connection_rate  16 channel_state  24 module_number
 *  28 substate       40 call_time        60 language_index
 */
#pragma pack(push, 1)
struct channel_rec {
    uint32_t channel_flags;
    uint32_t reserved_4;
    uint32_t reserved_8;
    uint32_t connection_rate; /* bits per second as shown to users        */
    uint32_t channel_state;
    uint32_t reserved_20;
    uint32_t module_number; /* index into module[]; 0 = the top level   */
    int32_t substate;
    uint32_t reserved_32;
    uint32_t reserved_36;
    uint32_t call_time; /* time on line in this call, quarter minutes */
    uint8_t reserved_44[16];
    uint32_t language_index; /* index into languages[]                   */
};
#pragma pack(pop)

/* ---- account record ------------------------------------------------------ */

/* account_flags */
#define ACF_PROTECTED 0x02u
#define ACF_SUSPENDED 0x04u
#define ACF_TAGGED 0x08u /* deleted by the next daily cleanup */
#define ACF_INVISIBLE 0x10u

/* ansi_mode */
#define ANSI_OFF 2
#define ANSI_ON 3
#define ANSI_CAPABLE 0x01

#define UIDSIZ 30 /* user id field: at most 29 characters and a NUL */
#define PSWSIZ 10
#define KEYSIZ 16 /* key and class names: at most 15 characters     */

/*
 * Offset table:
 *   0 user_id  30 password  40..160 address_line_1..5  190 short_line
 * 206 system_type  208 ansi_mode  209 screen_width  210 page_length
 * 211 screen_height  212 age  213 sex  214 created_date  216 last_use_date
 * 220 account_flags  256 class_name  272 time_used  276 days_left
 * 280 credits  284 counter_1  288 counter_2  292 birth_date
 */
#pragma pack(push, 1)
struct account_rec {
    char user_id[UIDSIZ];
    char password[PSWSIZ]; /* never a usable secret: the host keeps only hashes */
    char address_line_1[30];
    char address_line_2[30];
    char address_line_3[30];
    char address_line_4[30];
    char address_line_5[30];
    char short_line[16];
    uint8_t system_type; /* 0 terminal, 1 IBM PC, 2..7 other types */
    uint8_t reserved_207;
    uint8_t ansi_mode;
    uint8_t screen_width;
    uint8_t page_length; /* 24, or 2 for no screen pause */
    uint8_t screen_height;
    uint8_t age;
    char sex;              /* 'M' or 'F' */
    uint16_t created_date; /* host packed date */
    uint16_t last_use_date;
    uint16_t reserved_218;
    uint16_t account_flags;
    uint8_t reserved_222[34];
    char class_name[KEYSIZ];
    uint32_t time_used; /* seconds */
    uint16_t days_left;
    uint16_t reserved_278;
    int32_t credits; /* paid plus free; negative = owed */
    uint32_t counter_1;
    uint32_t counter_2;
    char birth_date[9]; /* "MM/DD/YY" */
    uint8_t reserved_301[19];
};
#pragma pack(pop)

/* ---- class record -------------------------------------------------------- */

#define CLF_FLAG10 0x10u

/*
 * Offset table:
 *   0 name  16 description  80 first_minute_limit  82 second_minute_limit
 *  84 day_limit  88 credit_limit  97 class_flags
 */
#pragma pack(push, 1)
struct class_rec {
    char name[KEYSIZ]; /* key 0 of the class file */
    char description[64];
    int16_t first_minute_limit; /* minutes; -1 = unlimited */
    int16_t second_minute_limit;
    int16_t day_limit; /* -1 = unlimited days */
    int16_t reserved_86;
    int32_t credit_limit; /* -1 = no limit */
    uint8_t reserved_92[5];
    uint8_t class_flags;
    uint8_t reserved_98[30];
};
#pragma pack(pop)

/* ---- statistics blocks ----------------------------------------------------
 * What this host counts:
 *   system_count_1  calls since the data folder was created
 *   system_count_2  calls today
 *   system_count_3  accounts in the account file
 *   system_count_4  seconds of use since the data folder was created
 *   usage_seconds[d][h], usage_counts[d][h]: seconds of use and calls begun,
 *     row d = weekday (0 Sunday .. 6 Saturday), rows 7..15 unused, column h = hour.
 */
#pragma pack(push, 1)
struct sysvar2 {
    uint8_t reserved_0[180];
    uint16_t stats_date; /* host packed date the counters of today began */
    uint16_t reserved_182;
    uint32_t system_count_1;
    uint8_t reserved_188[12];
    uint32_t system_count_2;
    uint8_t reserved_204[12];
    uint32_t system_count_3;
    uint32_t reserved_220;
    uint32_t system_count_4;
    uint32_t reserved_228;
};

struct sysvar3 {
    uint32_t reserved_0;
    uint32_t usage_seconds[16][24];
    uint32_t usage_counts[16][24];
};
#pragma pack(pop)

/* ---- tables ---------------------------------------------------------------- */

#pragma pack(push, 1)
struct language_rec {
    char name[16]; /* a name ending "/RIP" marks a RIP graphics user */
    char description[48];
};
#pragma pack(pop)

#define MODDSC 25 /* module description: 24 characters and a NUL */

/* The record a module hands to register_module.  A null slot is skipped. */
#pragma pack(push, 1)
struct module_rec {
    char descrp[MODDSC];
    int (*lonrou)(void);          /* logon: 1 = a step still runs, 0 = done        */
    int (*sttrou)(void);          /* a typed line while the channel is in the module */
    void (*stsrou)(void);         /* a channel status event, code in `status`      */
    void (*injrou)(void);         /* unused by this host                           */
    int (*lofrou)(void);          /* normal logoff                                 */
    void (*huprou)(void);         /* hang-up                                       */
    void (*mcurou)(void);         /* daily cleanup                                 */
    void (*dlarou)(const char *); /* account deletion, with the user id            */
    void (*finrou)(void);         /* shutdown                                      */
};
#pragma pack(pop)

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* ---- full-screen control block (fsdscb) ----------------------------------------
 *   0 reserved  4 fields: one fsd_field per field of the template, in order
 * fsd_field: 36 bytes, 12 flags (FSD_LOCKED: shown, not changeable) */
#define FSD_LOCKED 0x80
struct fsd_field {
    uint8_t reserved_0[12];
    uint8_t flags;
    uint8_t reserved_13[23];
};
#pragma pack(push, 4)
struct fsd_control {
    uint32_t field_count;
    struct fsd_field *fields;
};
#pragma pack(pop)

#define KARVEN_CHECK(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f)
#define KARVEN_SIZE(T, n) static_assert(sizeof(T) == (n), "sizeof " #T)
#else
#define KARVEN_CHECK(T, f, off) _Static_assert(offsetof(struct T, f) == (off), #T "." #f)
#define KARVEN_SIZE(T, n) _Static_assert(sizeof(struct T) == (n), "sizeof " #T)
#endif

KARVEN_CHECK(channel_rec, channel_flags, 0);
KARVEN_CHECK(channel_rec, connection_rate, 12);
KARVEN_CHECK(channel_rec, channel_state, 16);
KARVEN_CHECK(channel_rec, module_number, 24);
KARVEN_CHECK(channel_rec, substate, 28);
KARVEN_CHECK(channel_rec, call_time, 40);
KARVEN_CHECK(channel_rec, language_index, 60);
KARVEN_SIZE(channel_rec, 64);

KARVEN_CHECK(account_rec, user_id, 0);
KARVEN_CHECK(account_rec, password, 30);
KARVEN_CHECK(account_rec, address_line_1, 40);
KARVEN_CHECK(account_rec, address_line_2, 70);
KARVEN_CHECK(account_rec, address_line_3, 100);
KARVEN_CHECK(account_rec, address_line_4, 130);
KARVEN_CHECK(account_rec, address_line_5, 160);
KARVEN_CHECK(account_rec, short_line, 190);
KARVEN_CHECK(account_rec, system_type, 206);
KARVEN_CHECK(account_rec, ansi_mode, 208);
KARVEN_CHECK(account_rec, screen_width, 209);
KARVEN_CHECK(account_rec, page_length, 210);
KARVEN_CHECK(account_rec, screen_height, 211);
KARVEN_CHECK(account_rec, age, 212);
KARVEN_CHECK(account_rec, sex, 213);
KARVEN_CHECK(account_rec, created_date, 214);
KARVEN_CHECK(account_rec, last_use_date, 216);
KARVEN_CHECK(account_rec, account_flags, 220);
KARVEN_CHECK(account_rec, class_name, 256);
KARVEN_CHECK(account_rec, time_used, 272);
KARVEN_CHECK(account_rec, days_left, 276);
KARVEN_CHECK(account_rec, credits, 280);
KARVEN_CHECK(account_rec, counter_1, 284);
KARVEN_CHECK(account_rec, counter_2, 288);
KARVEN_CHECK(account_rec, birth_date, 292);
KARVEN_SIZE(account_rec, 320);

KARVEN_CHECK(class_rec, name, 0);
KARVEN_CHECK(class_rec, first_minute_limit, 80);
KARVEN_CHECK(class_rec, second_minute_limit, 82);
KARVEN_CHECK(class_rec, day_limit, 84);
KARVEN_CHECK(class_rec, credit_limit, 88);
KARVEN_CHECK(class_rec, class_flags, 97);
KARVEN_SIZE(class_rec, 128);

KARVEN_CHECK(sysvar2, stats_date, 180);
KARVEN_CHECK(sysvar2, system_count_1, 184);
KARVEN_CHECK(sysvar2, system_count_2, 200);
KARVEN_CHECK(sysvar2, system_count_3, 216);
KARVEN_CHECK(sysvar2, system_count_4, 224);
KARVEN_SIZE(sysvar2, 232);
KARVEN_CHECK(sysvar3, usage_seconds, 4);
KARVEN_CHECK(sysvar3, usage_counts, 1540);
KARVEN_SIZE(sysvar3, 3076);

KARVEN_CHECK(language_rec, name, 0);
KARVEN_CHECK(language_rec, description, 16);
KARVEN_SIZE(language_rec, 64);

KARVEN_CHECK(module_rec, descrp, 0);
KARVEN_CHECK(module_rec, lonrou, 25);

KARVEN_SIZE(fsd_field, 36);
KARVEN_CHECK(fsd_field, flags, 12);
KARVEN_CHECK(fsd_control, fields, 4);

#endif
