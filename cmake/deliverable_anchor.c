/* A shared deliverable made only of whole static archives still needs one source. */
typedef int ko_deliverable_anchor;
