// Markdown display of summaries and list excerpts (CommonMark + GitHub extensions, HTML kept).
import { memo } from 'react';
import ReactMarkdown from 'react-markdown';
import rehypeRaw from 'rehype-raw';
import remarkGfm from 'remark-gfm';

const NUMERIC_CODES = [45, 33, 42, 47, 92, 91, 93, 40, 41, 35, 58, 43, 34, 39, 96, 36, 95];

/** Replaces the backslash-escaped entity forms the service writes into markdown. */
export function unescapeEntities(text: string): string {
  let s = text;
  for (const name of ['nbsp', 'ensp', 'emsp']) s = s.split(`\\&${name};`).join(' ');
  for (const code of [62, 60]) s = s.split(`\\&\\#${code};`).join(String.fromCharCode(code));
  s = s.split('\\&sim;').join('~');
  for (const code of NUMERIC_CODES) s = s.split(`\\&\\#${code};`).join(String.fromCharCode(code));
  return s;
}

export const MarkdownContent = memo(function MarkdownContent({
  content,
  className,
  'data-testid': testId,
}: {
  content: string;
  className?: string;
  'data-testid'?: string;
}) {
  return (
    <div className={className} data-testid={testId}>
      <ReactMarkdown remarkPlugins={[remarkGfm]} rehypePlugins={[rehypeRaw]}>
        {unescapeEntities(content)}
      </ReactMarkdown>
    </div>
  );
});
