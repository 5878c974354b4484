#pragma once
#include <QString>
#include <cstdio>

// The operator's commands for the shared card data (ltservice options).

// --init-data-server [--admin NAME]: creates the card tables, the desk role
// and the desk user of the settings (netsruse / netDatapass) on the
// database the settings name, connecting as NAME (default "postgres")
// whose password is the first line of `in` (may be empty). Idempotent.
int InitDataServerCommand(const QString &adminUser, FILE *in, FILE *out, FILE *err);

// --move-cards-to-data-server: moves the local cards, operators and card
// batches up in one transaction, as the desk user of the settings, and
// takes the cards out of the local card file (MoveCardsToDataServer: a move
// cut off anywhere finishes when the command runs again); refused when the
// server already holds any of the cards, when this card file was moved
// before, and while a copy of ltservice runs on the program folder (the
// move holds the folder's single-instance lock throughout). Prints the
// counts.
int MoveCardsToDataServerCommand(FILE *out, FILE *err);
