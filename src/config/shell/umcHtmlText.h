#pragma once
// The small HTML markup of the program's text labels, as Qt rich text.
//   <BR>                         line break
//   <B> <I> <U> <S>              bold, italic, underlined, struck out
//   <FONT color= bgcolor= face= size=>  colour ("#RRGGBB", a colour name or
//                                a "clRed"-style name), typeface, size in points
//   <SHAD>                       shadowed text: the tag is dropped here, the
//                                label draws the shadow (see HasShadow)
// Other tags (P, A, IMG, ...) pass through as Qt reads them much the same.
// Line ends in the text are plain white space, as in HTML.
#include <QString>

QString HtmlToRichText(const QString& Html);

// Whether the markup asks for shadowed text.
bool HasShadow(const QString& Html);
