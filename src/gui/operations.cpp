/*
 * Shows the text for an unavailable operation and returns false.
 */
#include "gui/operations.h"

#include "common/prompter.h"

bool ConsoleOperations::missing(Prompter &p, const QString &name)
{
    p.showMessage(missingText(name));
    return false;
}
