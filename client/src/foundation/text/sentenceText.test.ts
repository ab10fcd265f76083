import { describe, expect, it } from 'vitest';
import { isSpaceDelimited, joinSentences } from './sentenceText';

describe('joinSentences', () => {
  it.each([
    [
      'formatted English',
      ['Hello world. ', 'Good morning everyone. '],
      'en',
      'Hello world. Good morning everyone.',
    ],
    [
      'bare English (older records)',
      ['hello world', 'good morning everyone'],
      'en-US',
      'hello world good morning everyone',
    ],
    ['mixed', ['Hello world. ', 'bye', ' again'], 'en', 'Hello world. bye again'],
    ['Chinese', ['你好世界。', '早上好。'], 'zh', '你好世界。早上好。'],
    ['regional Chinese', ['你好。', '再见。'], 'zh-CN', '你好。再见。'],
    ['Japanese', ['こんにちは。', 'さようなら。'], 'ja', 'こんにちは。さようなら。'],
    ['Thai', ['สวัสดี', 'ครับ'], 'th', 'สวัสดีครับ'],
    ['empty entries', ['', 'Hello. ', ''], 'en', 'Hello.'],
    ['no sentences', [], 'en', ''],
    ['no language', ['One.', 'Two.'], undefined, 'One. Two.'],
  ])('%s', (_, sentences, language, text) => {
    expect(joinSentences(sentences, language)).toBe(text);
  });

  it('knows which languages put spaces between sentences', () => {
    expect(['en', 'es', 'ru', 'ar', 'hi', 'fr_FR'].every(isSpaceDelimited)).toBe(true);
    expect(['zh', 'ZH-tw', 'ja', 'th', 'yue'].some(isSpaceDelimited)).toBe(false);
  });
});
