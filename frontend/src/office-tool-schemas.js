// The parameter schemas of the office tools, by tool name (the page offers a tool only with its
// schema). Names and required parameters are those the connector's operations take.
export const OFFICE_SCHEMAS = {
 "onlyoffice_get_document_name": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_get_selected_text": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_get_context_info": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_get_api_probe": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "probe_rpr": {
    "type": "boolean"
   },
   "probe_slide_index": {
    "type": "integer"
   },
   "probe_shape_limit": {
    "type": "integer"
   },
   "probe_run_limit": {
    "type": "integer"
   }
  }
 },
 "onlyoffice_open_document": {
  "type": "object",
  "properties": {
   "path": {
    "type": "string",
    "description": "The document file, relative to the workspace root or absolute inside it."
   },
   "workspace_root": {
    "type": "string",
    "description": "The workspace root the path resolves against."
   }
  },
  "required": [
   "path"
  ]
 },
 "onlyoffice_new_document": {
  "type": "object",
  "properties": {
   "kind": {
    "type": "string",
    "enum": [
     "document",
     "sheet",
     "presentation"
    ]
   }
  },
  "required": [
   "kind"
  ]
 },
 "onlyoffice_open_app": {
  "type": "object",
  "properties": {}
 },
 "onlyoffice_save_document": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_open_save_as_dialog": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_word_get_text": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "max_chars": {
    "type": "integer"
   }
  }
 },
 "onlyoffice_word_get_outline": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_word_search": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "find": {
    "type": "string"
   },
   "match_case": {
    "type": "boolean"
   },
   "max_results": {
    "type": "integer"
   }
  },
  "required": [
   "find"
  ]
 },
 "onlyoffice_word_get_stats": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_word_get_headers_footers": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_word_insert_text": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "text": {
    "type": "string"
   },
   "paragraph_index": {
    "type": "integer"
   },
   "position": {
    "type": "string",
    "enum": [
     "end"
    ],
    "description": "\"end\" inserts at the document end instead of a paragraph_index."
   }
  },
  "required": [
   "text"
  ]
 },
 "onlyoffice_word_append_paragraph": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "text": {
    "type": "string"
   },
   "paragraph_index": {
    "type": "integer"
   }
  },
  "required": [
   "text"
  ]
 },
 "onlyoffice_word_replace": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "find": {
    "type": "string"
   },
   "replace_with": {
    "type": "string"
   },
   "match_case": {
    "type": "boolean"
   }
  },
  "required": [
   "find",
   "replace_with"
  ]
 },
 "onlyoffice_word_delete_paragraph": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "paragraph_index": {
    "type": "integer"
   }
  },
  "required": [
   "paragraph_index"
  ]
 },
 "onlyoffice_word_set_paragraph_style": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "paragraph_index": {
    "type": "integer"
   },
   "style": {
    "type": "object"
   }
  },
  "required": [
   "paragraph_index",
   "style"
  ]
 },
 "onlyoffice_word_insert_hyperlink": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "paragraph_index": {
    "type": "integer"
   },
   "find": {
    "type": "string"
   },
   "url": {
    "type": "string"
   },
   "tooltip": {
    "type": "string"
   }
  },
  "required": [
   "paragraph_index",
   "find",
   "url"
  ]
 },
 "onlyoffice_word_insert_page_break": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "paragraph_index": {
    "type": "integer"
   }
  },
  "required": [
   "paragraph_index"
  ]
 },
 "onlyoffice_word_update_toc": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_word_get_bookmarks": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_word_get_tables": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_word_format_text": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "paragraph_index": {
    "type": "integer"
   },
   "find": {
    "type": "string"
   },
   "bold": {
    "type": "boolean"
   },
   "italic": {
    "type": "boolean"
   },
   "underline": {
    "type": "boolean"
   },
   "strikeout": {
    "type": "boolean"
   },
   "highlight": {
    "type": "string"
   },
   "color": {
    "type": "string"
   },
   "font_size": {
    "type": "number"
   },
   "font_family": {
    "type": "string"
   }
  }
 },
 "onlyoffice_word_format_probe": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_word_format_paragraph": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "paragraph_index": {
    "type": "integer"
   },
   "align": {
    "type": "string"
   },
   "spacing_before": {
    "type": "number"
   },
   "spacing_after": {
    "type": "number"
   },
   "line_spacing": {
    "type": "number"
   },
   "indent_left": {
    "type": "number"
   },
   "indent_right": {
    "type": "number"
   },
   "indent_first_line": {
    "type": "number"
   }
  }
 },
 "onlyoffice_word_insert_image": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "paragraph_index": {
    "type": "integer"
   },
   "image_base64": {
    "type": "string"
   },
   "w_mm": {
    "type": "number"
   },
   "h_mm": {
    "type": "number"
   }
  },
  "required": [
   "paragraph_index",
   "image_base64",
   "w_mm",
   "h_mm"
  ]
 },
 "onlyoffice_word_insert_table": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "rows": {
    "type": "integer"
   },
   "cols": {
    "type": "integer"
   },
   "after_index": {
    "type": "integer"
   },
   "header_row": {
    "type": "array",
    "items": {}
   }
  },
  "required": [
   "rows",
   "cols"
  ]
 },
 "onlyoffice_word_add_bookmark": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "name": {
    "type": "string"
   },
   "paragraph_index": {
    "type": "integer"
   },
   "find": {
    "type": "string"
   }
  },
  "required": [
   "name",
   "paragraph_index"
  ]
 },
 "onlyoffice_cell_format_range": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   },
   "number_format": {
    "type": "string"
   },
   "fill": {
    "type": "string"
   },
   "font_color": {
    "type": "string"
   },
   "bold": {
    "type": "boolean"
   },
   "italic": {
    "type": "boolean"
   },
   "font_size": {
    "type": "number"
   },
   "font_name": {
    "type": "string"
   },
   "borders": {
    "type": "object"
   }
  }
 },
 "onlyoffice_cell_set_column_width": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   },
   "width": {
    "type": "number"
   },
   "sheet": {
    "type": "string"
   }
  },
  "required": [
   "range",
   "width"
  ]
 },
 "onlyoffice_cell_set_row_height": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   },
   "height": {
    "type": "number"
   },
   "sheet": {
    "type": "string"
   }
  },
  "required": [
   "range",
   "height"
  ]
 },
 "onlyoffice_cell_merge": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   },
   "across": {
    "type": "boolean"
   }
  },
  "required": [
   "range"
  ]
 },
 "onlyoffice_cell_unmerge": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   }
  },
  "required": [
   "range"
  ]
 },
 "onlyoffice_cell_freeze_panes": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "mode": {
    "type": "string"
   }
  }
 },
 "onlyoffice_cell_add_chart": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   },
   "type": {
    "type": "string"
   },
   "anchor": {
    "type": "string"
   },
   "in_rows": {
    "type": "boolean"
   },
   "w_mm": {
    "type": "number"
   },
   "h_mm": {
    "type": "number"
   }
  },
  "required": [
   "range",
   "type",
   "anchor",
   "w_mm",
   "h_mm"
  ]
 },
 "onlyoffice_cell_insert_image": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "image_base64": {
    "type": "string"
   },
   "anchor": {
    "type": "string"
   },
   "w_mm": {
    "type": "number"
   },
   "h_mm": {
    "type": "number"
   },
   "sheet": {
    "type": "string"
   }
  },
  "required": [
   "image_base64",
   "anchor",
   "w_mm",
   "h_mm"
  ]
 },
 "onlyoffice_cell_get_sheets": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_cell_get_used_range": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "sheet": {
    "type": "string"
   }
  }
 },
 "onlyoffice_cell_get_range": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   },
   "max_cells": {
    "type": "integer"
   }
  },
  "required": [
   "range"
  ]
 },
 "onlyoffice_cell_get_cell": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "cell": {
    "type": "object"
   },
   "sheet": {
    "type": "string"
   }
  },
  "required": [
   "cell"
  ]
 },
 "onlyoffice_cell_search": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "what": {
    "type": "string"
   },
   "sheet": {
    "type": "string"
   },
   "range": {
    "type": "string"
   },
   "match_case": {
    "type": "boolean"
   },
   "max_results": {
    "type": "integer"
   }
  },
  "required": [
   "what"
  ]
 },
 "onlyoffice_cell_get_named_ranges": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_cell_get_charts": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_cell_set_range": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   },
   "values": {}
  },
  "required": [
   "range",
   "values"
  ]
 },
 "onlyoffice_cell_set_formula": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   },
   "formula": {
    "type": "string"
   }
  },
  "required": [
   "range",
   "formula"
  ]
 },
 "onlyoffice_cell_add_sheet": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "name": {
    "type": "string"
   }
  },
  "required": [
   "name"
  ]
 },
 "onlyoffice_cell_rename_sheet": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "name": {
    "type": "string"
   },
   "sheet": {
    "type": "string"
   }
  },
  "required": [
   "name"
  ]
 },
 "onlyoffice_cell_clear_range": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   }
  },
  "required": [
   "range"
  ]
 },
 "onlyoffice_cell_add_named_range": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "name": {
    "type": "string"
   },
   "refers_to": {
    "type": "string"
   }
  },
  "required": [
   "name",
   "refers_to"
  ]
 },
 "onlyoffice_cell_sort_range": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "range": {
    "type": "string"
   },
   "key": {
    "type": "string"
   },
   "order": {
    "type": "string"
   },
   "has_header": {
    "type": "boolean"
   }
  }
 },
 "onlyoffice_cell_delete_rows": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "row_start": {
    "type": "integer"
   },
   "row_end": {
    "type": "integer"
   },
   "sheet": {
    "type": "string"
   }
  },
  "required": [
   "row_start"
  ]
 },
 "onlyoffice_cell_delete_cols": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "col_start": {
    "type": "integer"
   },
   "col_end": {
    "type": "integer"
   },
   "sheet": {
    "type": "string"
   }
  },
  "required": [
   "col_start"
  ]
 },
 "onlyoffice_cell_insert_rows": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "row_start": {
    "type": "integer"
   },
   "count": {
    "type": "integer"
   },
   "sheet": {
    "type": "string"
   }
  },
  "required": [
   "row_start"
  ]
 },
 "onlyoffice_cell_insert_cols": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "col_start": {
    "type": "integer"
   },
   "count": {
    "type": "integer"
   },
   "sheet": {
    "type": "string"
   }
  },
  "required": [
   "col_start"
  ]
 },
 "onlyoffice_slide_get_outline": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_slide_get_slide_text": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "max_chars": {
    "type": "integer"
   }
  },
  "required": [
   "slide_index"
  ]
 },
 "onlyoffice_slide_get_notes": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   }
  },
  "required": [
   "slide_index"
  ]
 },
 "onlyoffice_slide_get_shapes": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   }
  },
  "required": [
   "slide_index"
  ]
 },
 "onlyoffice_slide_get_formats": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_slide_add_slide": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "layout": {
    "type": "string"
   },
   "position": {
    "type": "integer"
   }
  }
 },
 "onlyoffice_slide_delete_slide": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   }
  },
  "required": [
   "slide_index"
  ]
 },
 "onlyoffice_slide_duplicate_slide": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "position": {
    "type": "integer"
   }
  },
  "required": [
   "slide_index"
  ]
 },
 "onlyoffice_slide_reorder_slide": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "position": {
    "type": "integer"
   }
  },
  "required": [
   "slide_index",
   "position"
  ]
 },
 "onlyoffice_slide_set_title": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "text": {
    "type": "string"
   }
  },
  "required": [
   "slide_index",
   "text"
  ]
 },
 "onlyoffice_slide_set_body_text": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "text": {
    "type": "string"
   }
  },
  "required": [
   "slide_index",
   "text"
  ]
 },
 "onlyoffice_slide_set_notes": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "text": {
    "type": "string"
   }
  },
  "required": [
   "slide_index",
   "text"
  ]
 },
 "onlyoffice_slide_add_textbox": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "text": {
    "type": "string"
   },
   "x_mm": {
    "type": "number"
   },
   "y_mm": {
    "type": "number"
   },
   "w_mm": {
    "type": "number"
   },
   "h_mm": {
    "type": "number"
   }
  },
  "required": [
   "slide_index",
   "text",
   "x_mm",
   "y_mm",
   "w_mm",
   "h_mm"
  ]
 },
 "onlyoffice_slide_add_image": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "image_base64": {
    "type": "string"
   },
   "x_mm": {
    "type": "number"
   },
   "y_mm": {
    "type": "number"
   },
   "w_mm": {
    "type": "number"
   },
   "h_mm": {
    "type": "number"
   }
  },
  "required": [
   "slide_index",
   "image_base64",
   "x_mm",
   "y_mm",
   "w_mm",
   "h_mm"
  ]
 },
 "onlyoffice_slide_format_shape": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "shape_index": {
    "type": "integer"
   },
   "fill": {
    "type": "string"
   },
   "fill_none": {
    "type": "boolean"
   },
   "line_color": {
    "type": "string"
   },
   "line_width": {
    "type": "number"
   }
  }
 },
 "onlyoffice_slide_format_text": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "shape_index": {
    "type": "integer"
   },
   "bold": {
    "type": "boolean"
   },
   "italic": {
    "type": "boolean"
   },
   "color": {
    "type": "string"
   },
   "font_size": {
    "type": "number"
   },
   "font_family": {
    "type": "string"
   }
  }
 },
 "onlyoffice_slide_format_paragraph": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "shape_index": {
    "type": "integer"
   },
   "paragraph_index": {
    "type": "integer"
   },
   "numbering": {
    "type": "object"
   },
   "bullet": {
    "type": "string"
   },
   "bold": {
    "type": "boolean"
   },
   "italic": {
    "type": "boolean"
   },
   "color": {
    "type": "string"
   },
   "font_size": {
    "type": "number"
   },
   "font_family": {
    "type": "string"
   }
  }
 },
 "onlyoffice_slide_apply_design": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "style": {
    "type": "object"
   }
  }
 },
 "onlyoffice_slide_delete_shape": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "shape_index": {
    "type": "integer"
   }
  },
  "required": [
   "slide_index",
   "shape_index"
  ]
 },
 "onlyoffice_slide_move_shape": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "shape_index": {
    "type": "integer"
   },
   "x_mm": {
    "type": "number"
   },
   "y_mm": {
    "type": "number"
   }
  },
  "required": [
   "slide_index",
   "shape_index",
   "x_mm",
   "y_mm"
  ]
 },
 "onlyoffice_slide_resize_shape": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "shape_index": {
    "type": "integer"
   },
   "w_mm": {
    "type": "number"
   },
   "h_mm": {
    "type": "number"
   }
  },
  "required": [
   "slide_index",
   "shape_index",
   "w_mm",
   "h_mm"
  ]
 },
 "onlyoffice_slide_set_transition": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "effect": {
    "type": "string"
   },
   "speed": {
    "type": "string"
   },
   "duration_ms": {
    "type": "integer"
   },
   "advance_on_click": {
    "type": "boolean"
   },
   "advance_on_time": {
    "type": "boolean"
   },
   "advance_time_ms": {
    "type": "integer"
   }
  },
  "required": [
   "slide_index",
   "effect",
   "speed",
   "duration_ms",
   "advance_on_click",
   "advance_on_time",
   "advance_time_ms"
  ]
 },
 "onlyoffice_slide_set_background": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "color": {
    "type": "string"
   },
   "none": {
    "type": "boolean"
   }
  }
 },
 "onlyoffice_slide_format_table": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "shape_index": {
    "type": "integer"
   },
   "cell": {
    "type": "object"
   },
   "all": {
    "type": "boolean"
   },
   "fill": {
    "type": "string"
   },
   "border_color": {
    "type": "string"
   },
   "border_size": {
    "type": "number"
   },
   "margins": {
    "type": "object"
   },
   "column_widths": {
    "type": "array",
    "items": {}
   }
  }
 },
 "onlyoffice_slide_apply_layout": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "layout": {
    "type": "string"
   }
  }
 },
 "onlyoffice_slide_get_themes": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_slide_apply_theme": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "theme": {
    "type": [
     "string",
     "integer"
    ]
   }
  }
 },
 "onlyoffice_slide_add_table": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "rows": {
    "type": "integer"
   },
   "cols": {
    "type": "integer"
   },
   "x_mm": {
    "type": "number"
   },
   "y_mm": {
    "type": "number"
   },
   "w_mm": {
    "type": "number"
   },
   "h_mm": {
    "type": "number"
   },
   "header_row": {
    "type": "array",
    "items": {}
   }
  },
  "required": [
   "slide_index",
   "rows",
   "cols",
   "x_mm",
   "y_mm",
   "w_mm",
   "h_mm"
  ]
 },
 "onlyoffice_slide_add_chart": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "slide_index": {
    "type": "integer"
   },
   "type": {
    "type": "string"
   },
   "cell_add_chart": {
    "type": "string"
   },
   "series": {
    "type": "array",
    "items": {}
   },
   "categories": {
    "type": "array",
    "items": {}
   },
   "x_mm": {
    "type": "number"
   },
   "y_mm": {
    "type": "number"
   },
   "w_mm": {
    "type": "number"
   },
   "h_mm": {
    "type": "number"
   }
  },
  "required": [
   "slide_index",
   "type",
   "cell_add_chart",
   "series",
   "x_mm",
   "y_mm",
   "w_mm",
   "h_mm"
  ]
 },
 "onlyoffice_comment_list": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_comment_get": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "comment_id": {
    "type": "string"
   }
  },
  "required": [
   "comment_id"
  ]
 },
 "onlyoffice_comment_add": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "text": {
    "type": "string"
   },
   "paragraph_index": {
    "type": "integer"
   },
   "range": {
    "type": "string"
   },
   "slide_index": {
    "type": "integer"
   },
   "x_mm": {
    "type": "number"
   },
   "y_mm": {
    "type": "number"
   },
   "author": {
    "type": "string"
   }
  }
 },
 "onlyoffice_comment_reply": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "comment_id": {
    "type": "string"
   },
   "text": {
    "type": "string"
   },
   "author": {
    "type": "string"
   }
  },
  "required": [
   "comment_id",
   "text"
  ]
 },
 "onlyoffice_comment_resolve": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "comment_id": {
    "type": "string"
   }
  },
  "required": [
   "comment_id"
  ]
 },
 "onlyoffice_comment_unresolve": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "comment_id": {
    "type": "string"
   }
  },
  "required": [
   "comment_id"
  ]
 },
 "onlyoffice_comment_delete": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "comment_id": {
    "type": "string"
   }
  },
  "required": [
   "comment_id"
  ]
 },
 "onlyoffice_review_get_changes": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_review_accept_all": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_review_reject_all": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_review_set_track_changes": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "track": {
    "type": "boolean"
   }
  },
  "required": [
   "track"
  ]
 },
 "onlyoffice_word_apply_batch": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "ops": {
    "type": "array",
    "items": {
     "type": "object"
    },
    "description": "The sub-operations, each an object naming its op."
   },
   "dry_run": {
    "type": "boolean"
   }
  },
  "required": [
   "ops"
  ]
 },
 "onlyoffice_cell_apply_batch": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "ops": {
    "type": "array",
    "items": {
     "type": "object"
    },
    "description": "The sub-operations, each an object naming its op."
   },
   "dry_run": {
    "type": "boolean"
   }
  },
  "required": [
   "ops"
  ]
 },
 "onlyoffice_slide_apply_batch": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   },
   "ops": {
    "type": "array",
    "items": {
     "type": "object"
    },
    "description": "The sub-operations, each an object naming its op."
   },
   "dry_run": {
    "type": "boolean"
   }
  },
  "required": [
   "ops"
  ]
 },
 "onlyoffice_checkpoint_history": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 },
 "onlyoffice_get_suggestions": {
  "type": "object",
  "properties": {
   "doc_id": {
    "type": "string",
    "description": "The document to act on (absent: the oldest connected document)."
   }
  }
 }
};
