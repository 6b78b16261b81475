#pragma once

// What a server says about a statement it ran but did not refuse: its
// warnings (SHOW WARNINGS), and which of them mean that a store did not
// store what it was sent.

#include <string>

namespace db {

struct Aviso {
    std::string nivel;     // "Note", "Warning" or "Error"
    unsigned codigo = 0;   // the server's code: 1265, 1366, ...
    std::string mensagem;  // "Data truncated for column 'descricao' at row 1"
};

// Whether the value stored differs from the value sent: a text cut short, a
// number out of range clipped, a character the column cannot hold, a date
// or a number that did not convert, and also what the server only notes: a
// decimal rounded to the column's scale, a date-time cut to a date (a note
// is no error even in strict mode, so a strict session refuses these
// itself: see Connection::setEstrito). Not so for the other notes, nor for
// the empty text sent to a numeric column, which the branch stores as 0 on
// purpose: a head-office NULL travels as the empty text in the columns sent
// as text, and 0 is what the store gets.
bool alteraOValor(const Aviso& aviso);

}  // namespace db
