// A saved record as the API server returns it, keyed by `parent_id`.

export interface RecordSentence {
  sentence_id: number;
  task_id: string | number;
  text: string;
  result?: string;
  need_translate?: 0 | 1;
  text_highlight?: string;
  result_highlight?: string;
  begin_at: number;
  end_at: number;
  duration?: number;
  create_time?: number;
  from?: string;
  to?: string;
  speaker_origin_id?: string;
  speaker_origin_name?: string;
  speaker_origin_abbr?: string;
  speaker_origin_color?: string;
  speaker_id?: string;
  speaker_name?: string;
  speaker_abbr?: string;
  speaker_color?: string;
}

export interface RecordParagraph {
  sentences: RecordSentence[];
}

export interface ActionItem {
  task: string;
  done?: boolean;
  id?: string | number;
}

export interface Record {
  id: number;
  parent_id: string;
  title?: string;
  create_time: number | string;
  created_at?: number | string;
  duration?: number;
  summary?: string;
  result?: string;
  result_highlight?: string;
  ext_detail?: { src?: string; [k: string]: unknown };
  url?: string;
  paragraphs?: RecordParagraph[];
  todo_list?: ActionItem[];
}

export interface RecordPage {
  list?: Record[];
  deleted?: string[];
}
