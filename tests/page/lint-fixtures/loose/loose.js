// A script outside any page list sees no page's names.
var looseCounter = 0;
First.greet(document.body);
