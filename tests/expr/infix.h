#pragma once
#include <initializer_list>
#include <string>
#include <vector>

class tree;

// Test-side notation for trees. parse reads a small infix language:
//   numbers (always Real Value leaves; "zero" is a Real Zero leaf); x y z t (coordinates); a b c p
//   q (parameters 1..5); u v w (variables 1..3) with derivative suffixes u_x, u_xy, u_t; lambda;
//   functions sin cos tan exp ln log10 sqrt abs sqr neg atan2 min max sign erf erfc recip; ^
//   (power), * / + -, unary minus, comparisons < > <= >= = <>; if(cond, then, else); vector(...),
//   dot, cross.
// show writes any tree back fully parenthesised, so that two trees print alike exactly when
// their shapes agree: "(a+b)", "sin(x)", "-(a)", "x^3" for an integer power, "sqr(x)".
//   Upper-case names are the parameters listed with set_infix_params (index = position + 1);
//   such a name followed by "(" is a call of that user function, and "#F2" is argument 2 of
//   function F.
tree *parse(const char *text);
void set_infix_params(std::initializer_list<const char *> names);
void set_infix_params(const std::vector<const char *> &names);
std::string show(const tree *node);
